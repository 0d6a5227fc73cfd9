#include "platform/host/process/stop_signals.h"

#include <array>
#include <cerrno>

#include "platform/host/process/pending_output.h"

namespace scanpipe::host {

namespace {

constexpr std::array<int, 4> kStopSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Main line only.
int holds = 0;
// The mask found at the hold: a sleep lets through what it let through, no more.
sigset_t foundMask;
bool caught = false;

const sigset_t& StopSet() {
  static const sigset_t stops = [] {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kStopSignals) sigaddset(&set, signal);
    return set;
  }();
  return stops;
}

}  // namespace

StopSignalHold::StopSignalHold() {
  if (holds++ > 0) return;
  ::pthread_sigmask(SIG_BLOCK, &StopSet(), &foundMask);
  caught = false;  // a machine before this one may have left it; its signals were its own
}

StopSignalHold::~StopSignalHold() {
  if (--holds > 0) return;
  ::pthread_sigmask(SIG_SETMASK, &foundMask, nullptr);
}

void LetStopSignalsThrough() {
  if (holds > 0) ::pthread_sigmask(SIG_SETMASK, &foundMask, nullptr);
}

void HoldStopSignalsAgain() {
  if (holds == 0) return;
  const int saved = errno;  // the call's own errno is what its caller looks at
  ::pthread_sigmask(SIG_BLOCK, &StopSet(), nullptr);
  caught = true;
  errno = saved;
}

namespace {

// A poll answers a ready descriptor before a signal waiting to come through: a stop or a
// hang-up sent before the device's next bytes must be seen before those bytes are. Delivers
// the stop signals waiting, if any; true when there were.
bool DeliverWaitingStops() {
  sigset_t pending;
  if (holds == 0 || ::sigpending(&pending) != 0) return false;
  for (const int signal : kStopSignals) {
    if (sigismember(&pending, signal) != 1) continue;
    ::pthread_sigmask(SIG_SETMASK, &foundMask, nullptr);
    ::pthread_sigmask(SIG_BLOCK, &StopSet(), nullptr);
    caught = true;
    return true;
  }
  return false;
}

}  // namespace

int SleepInPoll(pollfd* watched, nfds_t count, const timespec* timeout) {
  ShowPendingOutput();
  if (DeliverWaitingStops()) {
    errno = EINTR;
    return -1;
  }
  const int ready = ::ppoll(watched, count, timeout, holds > 0 ? &foundMask : nullptr);
  if (ready < 0 && errno == EINTR) caught = true;
  // One that came while the poll was ending is seen before what the poll found.
  if (ready > 0) DeliverWaitingStops();
  return ready;
}

bool SignalCaughtSinceLastLook() {
  const bool was = caught;
  caught = false;
  return was;
}

}  // namespace scanpipe::host
