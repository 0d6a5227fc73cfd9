#pragma once
// The test receiver (x11_receiver/) running on a display: a focused window whose received text
// is read back from its file.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace scanpipe::testing {

class X11ReceiverProcess {
 public:
  struct Options {
    bool ignoreMapping = false;
    int slowMs = 0;
  };
  // Started, and waited for until it has the focus; throws when it does not get it.
  X11ReceiverProcess(const std::string& display, Options options);
  explicit X11ReceiverProcess(const std::string& display) : X11ReceiverProcess(display, Options{}) {}
  ~X11ReceiverProcess();  // kills it and removes its file
  X11ReceiverProcess(const X11ReceiverProcess&) = delete;
  X11ReceiverProcess& operator=(const X11ReceiverProcess&) = delete;

  std::string Received() const;
  // What it received once it holds at least `bytes` bytes, or once `patience` has passed.
  std::string WaitFor(std::size_t bytes, std::chrono::milliseconds patience = std::chrono::seconds(10)) const;
  // What it received once nothing more came for `quiet`.
  std::string Settled(std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) const;

 private:
  std::filesystem::path file_;
  pid_t child_ = -1;
};

}  // namespace scanpipe::testing
