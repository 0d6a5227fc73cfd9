// An RFC 2217 port's open and release against a server written out byte by byte here, so that it
// can do what a real server does at the edges: send line data before the client's purge is
// answered (bytes the device sent before the run), tell the modem lines it found, or not answer
// the modem-line queries at all.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/host/support/scanpipe_process.h"

namespace scanpipe::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Telnet (RFC 854) and the COM-PORT-OPTION (RFC 2217) as they go over the wire.
constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr std::uint8_t kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;
constexpr std::uint8_t kServerReply = 100;
constexpr std::uint8_t kSetBaudRate = 1, kSetControl = 5, kSetLineStateMask = 10, kSetModemStateMask = 11,
                       kPurgeData = 12;
constexpr std::uint8_t kRequestDtr = 7, kDtrOn = 8, kDtrOff = 9, kRequestRts = 10, kRtsOn = 11, kRtsOff = 12;

struct ServerScript {
  std::string beforeOpen = {};            // line data sent as soon as the client connects
  std::string beforePurgeAnswer = {};     // sent just ahead of the purge's answer, the options agreed
  std::optional<bool> dtrFound = {};  // the modem lines found; unset: their queries go unanswered
  std::optional<bool> rtsFound = {};
  std::string field = {};                      // sent once the client's purge is answered
};

// One client, served until it closes: every COM-PORT-OPTION request it made, in order.
class ScriptedServer {
 public:
  explicit ScriptedServer(ServerScript script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~ScriptedServer() {
    if (client_ >= 0) ::close(client_);
    ::close(listener_);
  }
  std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

  // False when the client never came or did not close within `bound`.
  bool Serve(std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(bound.count())) != 1) return false;
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_ < 0) return false;
    SendText(script_.beforeOpen);
    Send({kIac, kDo, kComPort, kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kWill, kSuppressGoAhead});
    agreed_ = {{kDo, kComPort}, {kWill, kBinary}, {kDo, kBinary}, {kWill, kSuppressGoAhead}};
    Flush();
    while (Clock::now() < deadline) {
      pollfd ready{client_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (::poll(&ready, 1, static_cast<int>(left.count())) != 1) continue;
      std::uint8_t chunk[1024];
      const ssize_t count = ::read(client_, chunk, sizeof chunk);
      if (count <= 0) return true;  // the client closed: the release is over
      for (ssize_t i = 0; i < count; ++i) Take(chunk[i]);
      Flush();
    }
    return false;
  }

  const std::vector<std::pair<std::uint8_t, std::uint8_t>>& requests() const { return requests_; }

 private:
  void SendText(const std::string& bytes) { Send(std::vector<std::uint8_t>(bytes.begin(), bytes.end())); }
  // What is answered to one read goes out in one write, as a real server answers the requests
  // it read together.
  void Send(const std::vector<std::uint8_t>& bytes) { pending_.insert(pending_.end(), bytes.begin(), bytes.end()); }
  void Flush() {
    if (!pending_.empty()) ::send(client_, pending_.data(), pending_.size(), MSG_NOSIGNAL);
    pending_.clear();
  }
  void Answer(std::uint8_t command, std::vector<std::uint8_t> value) {
    std::vector<std::uint8_t> out{kIac, kSb, kComPort, static_cast<std::uint8_t>(command + kServerReply)};
    for (const std::uint8_t byte : value) {
      out.push_back(byte);
      if (byte == kIac) out.push_back(kIac);
    }
    out.insert(out.end(), {kIac, kSe});
    Send(out);
  }

  // The telnet stream, a byte at a time: negotiations agreed to once, sub-negotiations answered.
  void Take(std::uint8_t byte) {
    if (state_ == State::kData) {
      if (byte == kIac) state_ = State::kCommand;
      return;
    }
    if (state_ == State::kCommand) {
      if (byte == kSb) {
        state_ = State::kSub;
        sub_.clear();
      } else if (byte >= kWill && byte <= kDont) {
        verb_ = byte;
        state_ = State::kOption;
      } else {
        state_ = State::kData;
      }
      return;
    }
    if (state_ == State::kOption) {
      Negotiate(verb_, byte);
      state_ = State::kData;
      return;
    }
    if (state_ == State::kSubIac) {
      state_ = byte == kSe ? State::kData : State::kSub;
      if (byte == kSe) Subnegotiation();
      if (byte == kIac) sub_.push_back(kIac);
      return;
    }
    if (byte == kIac) {
      state_ = State::kSubIac;
    } else {
      sub_.push_back(byte);
    }
  }

  void Negotiate(std::uint8_t verb, std::uint8_t option) {
    const bool wanted = option == kBinary || option == kSuppressGoAhead || option == kComPort;
    const std::uint8_t reply = verb == kDo ? (wanted ? kWill : kWont) : verb == kWill ? (wanted ? kDo : kDont) : 0;
    if (reply == 0) return;
    for (const auto& [sent, about] : agreed_) {
      if (sent == reply && about == option) return;  // an answer to ours, or asked again
    }
    agreed_.push_back({reply, option});
    Send({kIac, reply, option});
  }

  void Subnegotiation() {
    if (sub_.size() < 2 || sub_[0] != kComPort) return;
    const std::uint8_t command = sub_[1];
    const std::vector<std::uint8_t> value(sub_.begin() + 2, sub_.end());
    requests_.push_back({command, value.empty() ? 0 : value.back()});
    const bool query = std::all_of(value.begin(), value.end(), [](std::uint8_t b) { return b == 0; });
    if (command == kSetModemStateMask || command == kSetLineStateMask) return;
    if (command == kSetBaudRate && query) return Answer(command, {0x00, 0x00, 0x25, 0x80});  // 9600
    if (command >= 2 && command <= 4 && query) return Answer(command, {static_cast<std::uint8_t>(command == 2 ? 8 : 1)});
    if (command == kSetControl && !value.empty() && value[0] == kRequestDtr) {
      if (script_.dtrFound) Answer(command, {*script_.dtrFound ? kDtrOn : kDtrOff});
      return;
    }
    if (command == kSetControl && !value.empty() && value[0] == kRequestRts) {
      if (script_.rtsFound) Answer(command, {*script_.rtsFound ? kRtsOn : kRtsOff});
      return;
    }
    if (command == kPurgeData) SendText(script_.beforePurgeAnswer);
    Answer(command, value);
    if (command == kPurgeData) SendText(script_.field);
  }

  enum class State { kData, kCommand, kOption, kSub, kSubIac };
  ServerScript script_;
  int listener_ = -1;
  int client_ = -1;
  std::uint16_t port_ = 0;
  State state_ = State::kData;
  std::uint8_t verb_ = 0;
  std::vector<std::uint8_t> sub_;
  std::vector<std::uint8_t> pending_;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> agreed_;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> requests_;  // command, last value byte
};

// The last SET-CONTROL the client sent among `values`, or 0.
std::uint8_t LastControl(const ScriptedServer& server, std::initializer_list<std::uint8_t> values) {
  std::uint8_t last = 0;
  for (const auto& [command, value] : server.requests()) {
    if (command == kSetControl && std::find(values.begin(), values.end(), value) != values.end()) last = value;
  }
  return last;
}

TEST(Rfc2217OpenAndReleaseTest, WhatTheServerSentBeforeThePurgeIsStaleAndDropped) {
  // Data, and a framing error the line had (NOTIFY-LINESTATE, 106, with LSR's framing bit).
  const std::string stale = "STALE" + std::string{static_cast<char>(kIac), static_cast<char>(kSb),
                                                  static_cast<char>(kComPort), 106, 0x08,
                                                  static_cast<char>(kIac), static_cast<char>(kSe)};
  // At the connect, before the COM-PORT-OPTION is agreed, and once it is, ahead of the purge's answer.
  for (const bool atConnect : {true, false}) {
    SCOPED_TRACE(atConnect ? "at the connect" : "ahead of the purge's answer");
    ServerScript script{.dtrFound = false, .rtsFound = false, .field = "42\r"};
    (atConnect ? script.beforeOpen : script.beforePurgeAnswer) = stale;
    ScriptedServer server(script);
    ScanpipeProcess run({.arguments = {"COM1,CON"},
                         .environment = {{"SCANPIPE_COM1", server.url()}},
                         .standardOutput = StandardOutput::kPipe});
    ASSERT_TRUE(server.Serve(kPromptly));
    EXPECT_EQ(run.WaitForExit(), 0) << run.Screen();
    EXPECT_EQ(run.piped(), "42\r\n");
  }
}

TEST(Rfc2217OpenAndReleaseTest, TheReleasePutsBackTheModemLinesFoundAndOnlyThose) {
  struct Case {
    const char* what;
    std::optional<bool> dtr, rts;
    std::uint8_t dtrAtEnd, rtsAtEnd;  // the last DTR and RTS requests
  };
  const Case cases[] = {
      // The run asks for DTR on and RTS off, and its close drops both.
      {"DTR off and RTS on found", false, true, kDtrOff, kRtsOn},
      {"DTR on and RTS off found", true, false, kDtrOn, kRtsOff},
      {"a server that cannot tell", std::nullopt, std::nullopt, kDtrOff, kRtsOff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server({.dtrFound = c.dtr, .rtsFound = c.rts, .field = "42\r"});
    ScanpipeProcess run({.arguments = {"COM1,CON"},
                         .environment = {{"SCANPIPE_COM1", server.url()}},
                         .standardOutput = StandardOutput::kPipe});
    ASSERT_TRUE(server.Serve(kPromptly));
    EXPECT_EQ(run.WaitForExit(), 0) << "a server that cannot tell the modem lines still serves the port";
    EXPECT_EQ(run.piped(), "42\r\n");
    EXPECT_EQ(LastControl(server, {kDtrOn, kDtrOff}), c.dtrAtEnd);
    EXPECT_EQ(LastControl(server, {kRtsOn, kRtsOff}), c.rtsAtEnd);
  }
}

}  // namespace
}  // namespace scanpipe::testing
