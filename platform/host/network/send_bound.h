#pragma once
// A send to a network server whose socket takes no more waits as a UART whose line is held, but
// not for ever: a server that reads nothing for this long is taken as gone.

#include <chrono>
#include <cstdint>
#include <string>

namespace scanpipe::host {

inline constexpr std::chrono::milliseconds kSendBound{1000};

enum class SendWait : std::uint8_t {
  kWritable,  // the socket takes more, or has an error the send itself will find
  kStopped,   // a stop signal came: the run is ending
  kStuck,     // the bound passed: the cause is noted under `subject` and the socket shut down, so
              // that the halt's next poll finds it at its end and the reader sees it gone
};
SendWait WaitUntilWritable(int socket, const std::string& subject);

}  // namespace scanpipe::host
