#include "platform/host/network/send_bound.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/host/process/failure_cause.h"
#include "platform/host/process/stop_signals.h"

namespace scanpipe::host {

SendWait WaitUntilWritable(int socket, const std::string& subject) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + kSendBound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    const timespec limit{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
    pollfd wait{socket, POLLOUT, 0};
    const int ready = SleepInPoll(&wait, 1, &limit);
    if (ready > 0) return SendWait::kWritable;
    if (ready < 0 && errno == EINTR) return SendWait::kStopped;
    if (ready < 0) break;
  }
  NoteFailureCause(subject + ": the server takes nothing more (a send waited " +
                   std::to_string(kSendBound.count() / 1000) + " s)");
  ::shutdown(socket, SHUT_RDWR);
  return SendWait::kStuck;
}

}  // namespace scanpipe::host
