#pragma once
// The run time's error slots, the location of the program's current call and the exit code.

#include <cstdint>

namespace scanpipe {

struct ErrorState {
  std::uint8_t raisedError = 0;        // left by a failing operation; CallDos leaves its result too
  std::uint16_t errorNumber = 0;       // the error being reported
  std::uint16_t errorOffset = 0;       // location of the program's failing call; 0 = none
  std::uint16_t errorSegmentIndex = 0;
  std::uint16_t criticalErrorSlot = 0;  // critical-error code plus one; 0 = none
  std::uint16_t exitCode = 0;          // low byte is the return code handed to DOS
  // Location number of the program's call now in progress (set by CallSite); 0 outside one.
  std::uint16_t callLocation = 0;
};

}  // namespace scanpipe
