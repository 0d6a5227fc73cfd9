#pragma once
// The line's speed as a run leaves it: 9600 baud from the moment the port is programmed until it
// is put back at the close.

#include <termios.h>

#include <chrono>
#include <thread>

#include "tests/host/support/scanpipe_process.h"

namespace scanpipe::testing {

// Waits until the line on `slave` is (or, with `programmed` false, no longer is) at 9600 baud.
inline bool WaitForLineAt9600(int slave, bool programmed = true, std::chrono::milliseconds bound = kPromptly) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    termios settings{};
    if (::tcgetattr(slave, &settings) == 0 && (cfgetospeed(&settings) == B9600) == programmed) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace scanpipe::testing
