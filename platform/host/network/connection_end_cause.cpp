#include "platform/host/network/connection_end_cause.h"

#include <cerrno>
#include <cstring>

namespace scanpipe::host {

void ServerReason::Add(std::uint8_t byte) {
  if (byte == '\r' || byte == '\n') {
    if (!line_.empty()) lastLine_ = std::move(line_);
    line_.clear();
    return;
  }
  // Only text a user can read is quoted; a line too long for a cause is cut.
  if (byte >= 0x20 && byte < 0x7F && line_.size() < kLongest) line_.push_back(static_cast<char>(byte));
}

std::string ServerReason::Text() const { return line_.empty() ? lastLine_ : line_; }

std::string ConnectionEndCause(int errnoValue, const ServerReason& reason) {
  // A send that finds the connection closed (EPIPE) is the server's close seen first from our side.
  std::string cause = errnoValue == 0 || errnoValue == EPIPE ? "the server closed the connection"
                      : errnoValue == ECONNRESET             ? "the connection was reset"
                                                             : std::strerror(errnoValue);
  const std::string text = reason.Text();
  if (!text.empty()) cause += ": \"" + text + "\"";
  return cause;
}

}  // namespace scanpipe::host
