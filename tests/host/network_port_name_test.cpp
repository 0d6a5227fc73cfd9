// The names of network serial ports, and the COM-PORT-OPTION's requests and server messages.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/host/network/com_port_option.h"
#include "platform/host/network/network_port_address.h"

namespace scanpipe::host {
namespace {

using Kind = NetworkPortAddress::Kind;
using Bytes = std::vector<std::uint8_t>;

// The parser is strict: a lower-case scheme, a host that isn't empty and a decimal port must fill
// the whole string, and whatever is left over, such as a query or a user name, makes it return
// nullopt.
TEST(NetworkPortAddress, ParsesWhatAMappingMayName) {
  struct Case {
    const char* device;
    std::optional<NetworkPortAddress> expected;
  };
  // Both ends of the port range are tried: 1 and 65535 parse, 0 and 65536 do not. The brackets
  // around an IPv6 host are dropped from the result, while a zone such as %eth0 stays part of it.
  const Case cases[] = {
      {"rfc2217://127.0.0.1:2000", NetworkPortAddress{Kind::kRfc2217, "127.0.0.1", 2000}},
      {"socket://scanner-7.example.org:4001", NetworkPortAddress{Kind::kRawSocket, "scanner-7.example.org", 4001}},
      {"rfc2217://[::1]:65535", NetworkPortAddress{Kind::kRfc2217, "::1", 65535}},
      {"socket://[fe80::1%eth0]:1", NetworkPortAddress{Kind::kRawSocket, "fe80::1%eth0", 1}},
      {"rfc2217://::1:2000", std::nullopt},  // IPv6 needs its brackets
      {"rfc2217://host", std::nullopt},
      {"rfc2217://host:", std::nullopt},
      {"rfc2217://:2000", std::nullopt},
      {"rfc2217://[]:2000", std::nullopt},
      {"rfc2217://[::1]2000", std::nullopt},
      {"rfc2217://[::1:2000", std::nullopt},
      {"rfc2217://host:0", std::nullopt},
      {"rfc2217://host:65536", std::nullopt},
      {"rfc2217://host:20x0", std::nullopt},
      {"rfc2217://host:-1", std::nullopt},
      {"rfc2217://host:2000?logging=debug", std::nullopt},
      {"rfc2217://user@host:2000", std::nullopt},
      {"RFC2217://host:2000", std::nullopt},
      {"/dev/ttyUSB0", std::nullopt},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ lets the loop go on after a failure, so the trace is what tells which row failed.
    SCOPED_TRACE(c.device);
    EXPECT_EQ(ParseNetworkPortAddress(c.device), c.expected);
  }
  // The name check is looser than the parser: a scheme with no port after it still counts as a
  // network name, so a mistyped address is not taken for a local device path.
  EXPECT_TRUE(IsNetworkPortName("socket://nothing"));
  EXPECT_FALSE(IsNetworkPortName("/dev/pts/3"));
}

TEST(ComPortOption, RequestsCarryTheirValues) {
  using com_port::Command;
  // The speed travels as four bytes, highest first: 115200 is 0x0001C200, hence 00 01 C2 00 after
  // the command byte 1.
  EXPECT_EQ(com_port::Request(Command::kSetBaudRate, 115200), (Bytes{1, 0x00, 0x01, 0xC2, 0x00}));
  // A query is the value zero, and it still fills the command's full width of four bytes.
  EXPECT_EQ(com_port::Request(Command::kSetBaudRate, com_port::kQuery), (Bytes{1, 0, 0, 0, 0}));
  EXPECT_EQ(com_port::Request(Command::kSetDataSize, 7), (Bytes{2, 7}));
  EXPECT_EQ(com_port::Request(Command::kSetControl, com_port::control::kRtsOff), (Bytes{5, 12}));
  EXPECT_EQ(com_port::Request(Command::kPurgeData, com_port::kPurgeReceived), (Bytes{12, 1}));
}

TEST(ComPortOption, EveryFormatOfThe8250HasItsValues) {
  struct Case {
    LineFormat format;
    com_port::FormatValues values;
  };
  // Parity goes out as 1 none, 2 odd, 3 even, 4 mark, 5 space, and the format's last member picks
  // 1 or 2 for the stop bits.
  const Case cases[] = {
      {{9600, 8, Parity::kNone, false}, {9600, 8, 1, 1}},
      {{300, 7, Parity::kEven, true}, {300, 7, 3, 2}},
      {{1200, 7, Parity::kOdd, false}, {1200, 7, 2, 1}},
      {{110, 8, Parity::kMark, true}, {110, 8, 4, 2}},
      {{2400, 6, Parity::kSpace, false}, {2400, 6, 5, 1}},
      {{75, 5, Parity::kNone, true}, {75, 5, 1, 2}},  // one and a half on the UART, asked as two
  };
  for (const Case& c : cases) {
    // No two rows share a rate, so the rate alone identifies the failing one.
    SCOPED_TRACE(c.format.rate);
    EXPECT_EQ(com_port::ValuesOf(c.format), c.values);
  }
}

TEST(ComPortOption, ServerMessagesAreReadAndMalformedOnesRefused) {
  using com_port::Command;
  using com_port::ServerMessage;
  struct Case {
    const char* name;
    Bytes payload;
    std::optional<ServerMessage> expected;
  };
  // A server's message bears the client's command number plus 100, so 101 answers command 1, and
  // 0x2580 is 9600. State values are bit masks: 0x18 is framing error 0x08 with break 0x10, and
  // 0xB0 is DCD 0x80, DSR 0x20 and CTS 0x10.
  const Case cases[] = {
      {"speed answer", {101, 0x00, 0x00, 0x25, 0x80}, ServerMessage{Command::kSetBaudRate, 9600}},
      {"parity answer", {103, 4}, ServerMessage{Command::kSetParity, 4}},
      {"line state: framing error and break", {106, 0x18}, ServerMessage{Command::kNotifyLineState, 0x18}},
      {"modem state: CTS, DSR, DCD", {107, 0xB0}, ServerMessage{Command::kNotifyModemState, 0xB0}},
      {"purge answer", {112, 1}, ServerMessage{Command::kPurgeData, 1}},
      {"speed answer cut short", {101, 0x00, 0x25}, std::nullopt},
      {"speed answer a byte short", {101, 0x00, 0x00, 0x25}, std::nullopt},
      {"no value", {102}, std::nullopt},
      {"a client's request, not an answer", {1, 0, 0, 0x25, 0x80}, std::nullopt},
      {"an unknown command", {140, 1}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(com_port::ParseServerMessage(c.payload), c.expected);
  }
}

// RFC 2217's SET-CONTROL values by what they set: 0-3, 17 and 19 the outbound flow control (3
// hardware), 4-6 the break, 7-9 DTR, 10-12 RTS, 13-16 and 18 the inbound flow control.
TEST(ComPortOption, ControlValuesFallIntoTheirGroups) {
  using com_port::control::Group;
  // 17 and 19 belong with 1 and 3 although the inbound values 13 to 16 lie between them, so one
  // range per group would misplace them.
  const std::pair<std::uint32_t, Group> cases[] = {
      {1, Group::kFlow},  {3, Group::kFlow},  {17, Group::kFlow},        {19, Group::kFlow}, {5, Group::kBreak},
      {8, Group::kDtr},   {11, Group::kRts},  {13, Group::kInboundFlow}, {16, Group::kInboundFlow},
  };
  for (const auto& [value, group] : cases) EXPECT_EQ(com_port::control::GroupOf(value), group) << value;
}

}  // namespace
}  // namespace scanpipe::host
