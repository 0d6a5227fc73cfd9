/*
 * Finds out by polling when the program at the other end opens the line, sets it and closes it
 * again. The waits before and after the script share seenOpen_, which is set at the first sight of
 * the other side and never cleared, so a line that nobody has opened yet does not count as closed.
 */
#include "tools/scanner/other_side.h"

#include <string>
#include <thread>

#include "tools/scanner/scanner_error.h"

namespace scanpipe::scanner {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kLookInterval{5};

}  // namespace

bool OtherSide::Present() {
  const std::optional<bool> present = device_.OtherSidePresent();
  if (!present) {
    throw ScannerError(device_.path() +
                       " has no modem lines to see the other side by; leave out --wait-open");
  }
  if (*present) seenOpen_ = true;
  return *present;
}

void OtherSide::WaitForOpen(std::chrono::milliseconds timeout, std::chrono::milliseconds settle) {
  const auto start = Clock::now();
  while (!Present()) {
    if (timeout.count() > 0 && Clock::now() - start >= timeout) {
      const char* what = device_.isPseudoTerminal() ? "no program opened " : "no DSR or DCD came on at ";
      throw ScannerError(what + device_.path() + " within " + std::to_string(timeout.count()) +
                         " ms (--open-timeout-ms)");
    }
    device_.DiscardInput();
    std::this_thread::sleep_for(kLookInterval);
  }
  // Each change restarts the settle time: with 100 ms and a change seen after 40 ms, sending waits
  // until at least 140 ms.
  TerminalSettings last = device_.Settings();
  auto unchangedSince = Clock::now();
  while (Clock::now() - unchangedSince < settle) {
    std::this_thread::sleep_for(kLookInterval);
    if (!Present()) {
      throw ScannerError("the other side closed " + device_.path() + " again before anything was sent");
    }
    const TerminalSettings now = device_.Settings();
    if (now != last) {
      last = now;
      unchangedSince = Clock::now();
    }
  }
}

bool OtherSide::HasClosed() {
  const std::optional<bool> present = device_.OtherSidePresent();
  if (present && *present) seenOpen_ = true;
  // A device without modem lines gives no answer and so never counts as closed; WaitForClose then
  // lasts the full linger.
  return seenOpen_ && present && !*present;
}

void OtherSide::WaitForClose(std::chrono::milliseconds linger) {
  const auto deadline = Clock::now() + linger;
  while (!HasClosed() && Clock::now() < deadline) {
    device_.DiscardInput();
    std::this_thread::sleep_for(kLookInterval);
  }
}

}  // namespace scanpipe::scanner
