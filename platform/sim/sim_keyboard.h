#pragma once
// The simulated PC's keystrokes: a keyboard that records each field typed, in order with its
// opens and closes, and that a test can make unreachable, refuse a field or fail while typing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/keystrokes.h"

namespace scanpipe::sim {

class SimKeyboard : public platform::Keystrokes {
 public:
  std::uint8_t Open() override {
    log.push_back(openError == 0 ? "open" : "open refused");
    open_ = openError == 0;
    return openError;
  }
  std::uint8_t TypeField(std::span<const std::uint8_t> field) override {
    const std::string text(field.begin(), field.end());
    if (!open_) {
      log.push_back("typed while closed: " + text);
      return 0;
    }
    const std::size_t index = fieldsOffered_++;
    if (failAt && *failAt == index) {
      log.push_back("failed: " + text);
      return failWith;
    }
    log.push_back("typed: " + text);
    typed.push_back(text);
    return 0;
  }
  std::string RefusalCause() override { return "the keyboard cannot type it"; }
  void Close() override {
    log.push_back("close");
    open_ = false;
  }

  std::uint8_t openError = 0;          // what Open gives: 68 for no way to type
  std::optional<std::size_t> failAt;   // the field (from 0) that gets failWith
  std::uint8_t failWith = 57;          // 5: a character it cannot type; 57: a write failed
  std::vector<std::string> typed;      // the fields typed whole
  std::vector<std::string> log;        // "open", "typed: A1", "failed: B2", "close", in order

 private:
  bool open_ = false;
  std::size_t fieldsOffered_ = 0;
};

}  // namespace scanpipe::sim
