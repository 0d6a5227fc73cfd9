// The cause line of a network port whose connection ended quotes the last line the server sent,
// as readable text and cut to a length a diagnostic line can hold.

#include <cerrno>

#include <gtest/gtest.h>

#include <string>

#include "platform/host/network/connection_end_cause.h"

namespace scanpipe::host {
namespace {

TEST(ConnectionEndCause, QuotesTheLastLineTheServerSentAsReadableText) {
  struct Case {
    const char* name;
    std::string sent;
    int errnoValue;
    std::string cause;
  };
  const Case cases[] = {
      {"nothing sent", "", 0, "the server closed the connection"},
      {"a reset", "", ECONNRESET, "the connection was reset"},
      {"a send after the close", "", EPIPE, "the server closed the connection"},
      {"another errno", "", ETIMEDOUT, "Connection timed out"},
      {"ser2net's line", "Port already in use\r\n", 0, "the server closed the connection: \"Port already in use\""},
      {"the last of several lines", "old\r\nDevice open failure: gone\r\n\r\n", ECONNRESET,
       "the connection was reset: \"Device open failure: gone\""},
      {"a line without its end", "banner\r\nbye", 0, "the server closed the connection: \"bye\""},
      {"control bytes and telnet left out", "a\x01\xFF" "b\x7F", 0, "the server closed the connection: \"ab\""},
      {"cut at 200 bytes", std::string(250, 'x'), 0,
       "the server closed the connection: \"" + std::string(ServerReason::kLongest, 'x') + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerReason reason;
    for (const char byte : c.sent) reason.Add(static_cast<std::uint8_t>(byte));
    EXPECT_EQ(ConnectionEndCause(c.errnoValue, reason), c.cause);
  }
}

}  // namespace
}  // namespace scanpipe::host
