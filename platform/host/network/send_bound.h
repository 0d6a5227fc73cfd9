#pragma once
// A send to a network server whose socket takes no more waits as a UART whose line is held, but
// not for ever: a server that reads nothing for the bound is taken as gone. The bound is the
// run's field time-out when it has one (a user who waits 10 s for a field lets a slow server
// have as long; one who waits 0.2 s wants the run over by then), else kDefaultSendBound.

#include <chrono>
#include <cstdint>
#include <string>

namespace scanpipe::host {

inline constexpr std::chrono::milliseconds kDefaultSendBound{1000};

enum class SendWait : std::uint8_t {
  kWritable,  // the socket takes more, or has an error the send itself will find
  kStopped,   // a stop signal came: the run is ending
  kStuck,     // the bound passed: the cause is noted under `subject` and the socket shut down, so
              // that the halt's next poll finds it at its end and the reader sees it gone
};
SendWait WaitUntilWritable(int socket, const std::string& subject, std::chrono::milliseconds bound);

// "1 s", "0.25 s": the bound as the cause line gives it.
std::string DescribeSendBound(std::chrono::milliseconds bound);

}  // namespace scanpipe::host
