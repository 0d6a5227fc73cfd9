#include "platform/host/stop_signals.h"

#include <array>
#include <cerrno>

#include "platform/host/pending_output.h"

namespace scanpipe::host {

namespace {

constexpr std::array<int, 4> kStopSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Main line only.
int holds = 0;
// The mask found at the hold: a sleep lets through what it let through, no more.
sigset_t foundMask;
bool caught = false;

}  // namespace

StopSignalHold::StopSignalHold() {
  if (holds++ > 0) return;
  sigset_t stops;
  sigemptyset(&stops);
  for (const int signal : kStopSignals) sigaddset(&stops, signal);
  ::pthread_sigmask(SIG_BLOCK, &stops, &foundMask);
}

StopSignalHold::~StopSignalHold() {
  if (--holds > 0) return;
  ::pthread_sigmask(SIG_SETMASK, &foundMask, nullptr);
}

int SleepInPoll(pollfd* watched, nfds_t count, const timespec* timeout) {
  ShowPendingOutput();
  const int ready = ::ppoll(watched, count, timeout, holds > 0 ? &foundMask : nullptr);
  if (ready < 0 && errno == EINTR) caught = true;
  return ready;
}

bool SignalCaughtSinceLastLook() {
  const bool was = caught;
  caught = false;
  return was;
}

}  // namespace scanpipe::host
