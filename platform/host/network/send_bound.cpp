/*
 * Holds a sender until its socket takes more output, a stop signal interrupts the wait or the
 * bound runs out. Giving up notes the cause, with the bound put into words, and shuts both
 * directions down.
 */
#include "platform/host/network/send_bound.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/host/process/failure_cause.h"
#include "platform/host/process/stop_signals.h"

namespace scanpipe::host {

SendWait WaitUntilWritable(int socket, const std::string& subject, std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + bound;
  for (;;) {
    // Measured afresh on each pass, so a wait that ends early with nothing ready goes on for the
    // rest of the bound, not for a whole new one.
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    const timespec limit{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
    pollfd wait{socket, POLLOUT, 0};
    const int ready = SleepInPoll(&wait, 1, &limit);
    if (ready > 0) return SendWait::kWritable;
    if (ready < 0 && errno == EINTR) return SendWait::kStopped;
    // Any other failure of the wait ends as the time-out does, with kStuck.
    if (ready < 0) break;
  }
  NoteFailureCause(std::string(subject).append(": the server takes nothing more (a send waited ")
                       .append(DescribeSendBound(bound))
                       .append(")"));
  ::shutdown(socket, SHUT_RDWR);
  return SendWait::kStuck;
}

std::string DescribeSendBound(std::chrono::milliseconds bound) {
  const auto milliseconds = bound.count();
  std::string text = std::to_string(milliseconds / 1000);
  if (const auto fraction = milliseconds % 1000; fraction != 0) {
    // The added 1000 keeps leading zeros: 50 ms gives "1050", then "050", then "05", so "0.05 s".
    std::string digits = std::to_string(1000 + fraction).substr(1);
    digits.erase(digits.find_last_not_of('0') + 1);
    text.append(".").append(digits);
  }
  return text.append(" s");
}

}  // namespace scanpipe::host
