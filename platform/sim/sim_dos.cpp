/*
 * Keeps the process side of DOS as values in memory: output gathers in a string, and termination
 * only sets a flag and a return code, so the call returns to its caller.
 */
#include "platform/sim/sim_dos.h"

namespace scanpipe::sim {

void SimDos::SetEnvironment(const std::vector<std::string>& entries) {
  environment_.clear();
  for (const std::string& entry : entries) {
    environment_.insert(environment_.end(), entry.begin(), entry.end());
    environment_.push_back(0);
  }
  // A=1 alone becomes the bytes A, =, 1, 0, 0; no entries leave a single zero.
  environment_.push_back(0);
}

platform::ResizeOutcome SimDos::ResizeBlock(std::uint16_t segment, std::uint16_t paragraphs) {
  // The program's block can grow up to what lies free behind it, and no further.
  if (segment == kPspSegment && paragraphs <= availableParagraphs_) return {true, paragraphs};
  return {false, availableParagraphs_};
}

void SimDos::PrintString(std::span<const std::uint8_t> textEndingInDollar) {
  for (const std::uint8_t byte : textEndingInDollar) {
    if (byte == '$') break;
    standardOutput_.push_back(static_cast<char>(byte));
  }
}

void SimDos::Terminate() {
  terminatedBy00_ = true;
  returnCode_ = 0;
}

}  // namespace scanpipe::sim
