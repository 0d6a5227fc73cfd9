#include "platform/host/keys/key_pause.h"

#include <signal.h>
#include <time.h>

#include "platform/host/process/host_stop_request.h"
#include "platform/host/process/stop_signals.h"

namespace scanpipe::host {

void PauseBetweenKeys(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + delay;
  // A stop that comes meanwhile ends it: the typing it paces stops at once. The poll lets the
  // signals in with its sleep in one call, so one already waiting (held back during a write)
  // ends the pause too instead of being taken in just before a sleep of the whole delay.
  const bool stopBefore = StopSignalAskedFor() != 0;
  for (Clock::duration left = until - Clock::now();
       left > Clock::duration::zero() && (stopBefore || StopSignalAskedFor() == 0); left = until - Clock::now()) {
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
    SleepInPoll(nullptr, 0, &timeout);
  }
}

TypingStop::TypingStop() : before_(StopSignalAskedFor() != 0) {}

bool TypingStop::Came() const {
  if (before_) return false;
  sigset_t waiting;
  if (::sigpending(&waiting) == 0 && (sigismember(&waiting, SIGINT) == 1 || sigismember(&waiting, SIGTERM) == 1 ||
                                      sigismember(&waiting, SIGHUP) == 1 || sigismember(&waiting, SIGQUIT) == 1)) {
    WithStopSignalsLetThrough([] { return 0; });
  }
  return StopSignalAskedFor() != 0;
}

}  // namespace scanpipe::host
