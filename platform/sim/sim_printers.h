#pragma once
// Three simulated printers behind INT 17h, whose status can be scripted byte by byte.

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/bios.h"

namespace scanpipe::sim {

class SimPrinters {
 public:
  // The status of a printer that is ready: not busy and selected.
  static constexpr std::uint8_t kReady = platform::printer_status::kNotBusy |
                                         platform::printer_status::kSelected;

  // INT 17h function 00h. A byte is received only when the status has none of the error bits.
  std::uint8_t PrintCharacter(std::uint8_t printer, std::uint8_t character);

  // The statuses of the next calls, one a call, before the printer falls back to its usual one.
  void ScriptStatus(std::uint8_t printer, std::vector<std::uint8_t> statuses);
  void SetUsualStatus(std::uint8_t printer, std::uint8_t status) { printers_[printer].usual = status; }
  const std::vector<std::uint8_t>& received(std::uint8_t printer) const {
    return printers_[printer].received;
  }
  int calls(std::uint8_t printer) const { return printers_[printer].calls; }

 private:
  struct Printer {
    std::deque<std::uint8_t> script;
    std::uint8_t usual = kReady;
    std::vector<std::uint8_t> received;
    int calls = 0;
  };
  std::array<Printer, 3> printers_;
};

}  // namespace scanpipe::sim
