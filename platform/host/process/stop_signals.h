#pragma once
// The signals that end or stop a run from outside (Ctrl+C, kill, a hang-up, Ctrl+\) are held
// blocked on the main line while a machine is built, and let through only while it sleeps in a
// poll. A signal then always ends a sleep, never slips in between the program's last look at
// what the signal sets and the sleep, and every sleep it ends is known to the halt.

#include <poll.h>
#include <signal.h>

namespace scanpipe::host {

class StopSignalHold {
 public:
  StopSignalHold();
  // Puts the mask found back: a signal held since the last sleep is delivered now.
  ~StopSignalHold();
  StopSignalHold(const StopSignalHold&) = delete;
  StopSignalHold& operator=(const StopSignalHold&) = delete;
};

// ppoll with the stop signals let through (only them, and only while a hold is in place), once
// the screen's gathered text is out. A caught signal gives -1 with EINTR and is noted for
// SignalCaughtSinceLastLook.
int SleepInPoll(pollfd* watched, nfds_t count, const timespec* timeout);

// True, once, when a signal ended a sleep since the last call.
bool SignalCaughtSinceLastLook();

// For a call that may block outside a poll (a write to a terminal its user stopped, a read of
// the keyboard): the stop signals come through while it runs, and since one may have been
// caught, the next halt returns at once for the program to look.
void LetStopSignalsThrough();
void HoldStopSignalsAgain();
template <typename Call>
auto WithStopSignalsLetThrough(Call call) {
  LetStopSignalsThrough();
  const auto result = call();
  HoldStopSignalsAgain();
  return result;
}

}  // namespace scanpipe::host
