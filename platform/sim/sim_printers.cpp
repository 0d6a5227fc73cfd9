/*
 * Answers a print call with the next scripted status, or the usual one when the script is empty,
 * and keeps the character only if that status shows no failure.
 */
#include "platform/sim/sim_printers.h"

namespace scanpipe::sim {

std::uint8_t SimPrinters::PrintCharacter(std::uint8_t printer, std::uint8_t character) {
  // Not counted as a call.
  if (printer >= printers_.size()) return platform::printer_status::kTimeOut;
  Printer& p = printers_[printer];
  ++p.calls;
  std::uint8_t status = p.usual;
  if (!p.script.empty()) {
    status = p.script.front();
    p.script.pop_front();
  }
  constexpr std::uint8_t kFailed = platform::printer_status::kOutOfPaper |
                                   platform::printer_status::kIoError |
                                   platform::printer_status::kTimeOut;
  if ((status & kFailed) == 0) p.received.push_back(character);
  return status;
}

// Replaces whatever was left of an earlier script; printer must be 0 to 2.
void SimPrinters::ScriptStatus(std::uint8_t printer, std::vector<std::uint8_t> statuses) {
  printers_[printer].script.assign(statuses.begin(), statuses.end());
}

}  // namespace scanpipe::sim
