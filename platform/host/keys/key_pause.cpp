#include "platform/host/keys/key_pause.h"

#include <signal.h>
#include <time.h>

#include <cerrno>

#include "platform/host/process/host_stop_request.h"
#include "platform/host/process/stop_signals.h"

namespace scanpipe::host {

void PauseBetweenKeys(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return;
  timespec until{};
  ::clock_gettime(CLOCK_MONOTONIC, &until);
  const auto total = until.tv_nsec + std::chrono::nanoseconds(delay).count();
  until.tv_sec += static_cast<time_t>(total / 1'000'000'000);
  until.tv_nsec = static_cast<long>(total % 1'000'000'000);
  // A stop that comes meanwhile ends it: the typing it paces stops at once.
  const bool stopBefore = StopSignalAskedFor() != 0;
  WithStopSignalsLetThrough([&] {
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR &&
           (stopBefore || StopSignalAskedFor() == 0)) {
    }
    return 0;
  });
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
