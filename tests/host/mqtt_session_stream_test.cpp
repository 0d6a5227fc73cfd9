// The broker connection against a scripted server on loopback, for what a real broker never
// sends: no answer at all, a malformed or unexpected packet, an early close.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/publish/client_packets.h"
#include "platform/host/publish/mqtt_session.h"
#include "tests/host/support/session_pump.h"

namespace scanpipe::host {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::SessionPump;
using testing::SessionRecord;
using Kind = SessionNotice::Kind;
using Clock = std::chrono::steady_clock;

// A listening socket on a free loopback port. The kernel completes a client's handshake without
// an accept, so a server that never accepts is one that never answers.
class Listener {
 public:
  explicit Listener(int backlog = 8) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, backlog) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "no listening socket";
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() {
    if (client_ >= 0) ::close(client_);
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // The connection the client started, once the kernel has completed it.
  void Accept() { client_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }
  bool HasBytes() const {
    pollfd wait{client_, POLLIN, 0};
    return ::poll(&wait, 1, 0) > 0;
  }
  std::string Read(std::size_t bytes) {
    std::string got;
    while (got.size() < bytes) {
      pollfd wait{client_, POLLIN, 0};
      if (::poll(&wait, 1, 2000) <= 0) break;
      char chunk[256];
      const ssize_t count = ::read(client_, chunk, sizeof chunk);
      if (count <= 0) break;
      got.append(chunk, static_cast<std::size_t>(count));
    }
    return got;
  }
  int fd() const { return client_; }
  int listening() const { return fd_; }
  void Send(const std::string& bytes) { ASSERT_EQ(::write(client_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  void Close() {
    ::close(client_);
    client_ = -1;
  }

 private:
  int fd_ = -1;
  int client_ = -1;
  std::uint16_t port_ = 0;
};

MqttSessionSettings Settings(std::uint16_t port) {
  MqttSessionSettings settings;
  settings.host = "127.0.0.1";
  settings.port = port;
  settings.clientId = "till-3";
  settings.user = "till";
  settings.password = "s3cret";
  settings.keepAlive = 45s;
  settings.answerBound = 300ms;
  settings.firstPause = 50ms;
  settings.longestPause = 100ms;
  return settings;
}

TEST(MqttSessionStream, ABrokerThatNeverAnswersTheConnectIsGivenUpAfterTheBound) {
  Listener silent;
  MqttSession session(Settings(silent.port()));
  SessionRecord record;
  SessionPump pump;
  pump.Add(session, record);
  const Clock::time_point start = Clock::now();
  ASSERT_TRUE(pump.RunUntil([&] { return record.Count(Kind::kDown) >= 2; }, 5s)) << record.NoticeLines();
  EXPECT_GE(record.noticeTimes.front() - start, 300ms);
  EXPECT_EQ(record.notices.front().text, "the broker at 127.0.0.1:" + std::to_string(silent.port()) +
                                             " did not answer the CONNECT within 300 ms");
  EXPECT_EQ(record.Count(Kind::kConnected), 0u);
}

// Connections the kernel completes for a listener until its queue is full; after that a SYN is
// dropped, as a route that swallows packets drops it. False where that never happens.
bool FillAcceptQueue(std::uint16_t port, std::vector<int>& held) {
  for (int tries = 0; tries < 64; ++tries) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    held.push_back(fd);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    pollfd wait{fd, POLLOUT, 0};
    if (::poll(&wait, 1, 200) == 0) return true;
  }
  return false;
}

TEST(MqttSessionStream, AConnectThatCannotCompleteNeverHoldsTheCaller) {
  Listener full(0);
  std::vector<int> held;
  const bool swallowed = FillAcceptQueue(full.port(), held);
  if (!swallowed) {
    for (const int fd : held) ::close(fd);
    GTEST_SKIP() << "this kernel completes every connection to a full listener";
  }
  MqttSessionSettings settings = Settings(full.port());
  settings.answerBound = 1000ms;
  MqttSession session(settings);
  SessionRecord record;
  SessionPump pump;
  pump.Add(session, record);
  const Clock::time_point start = Clock::now();
  Clock::duration longestCall{};
  // Each call is timed where the pump would make it; none may wait for the connect.
  while (record.Count(Kind::kDown) == 0 && Clock::now() - start < 5s) {
    const Clock::time_point before = Clock::now();
    session.Tick();
    session.Writable();
    session.Readable();
    longestCall = std::max(longestCall, Clock::now() - before);
    for (SessionNotice& notice : session.TakeNotices()) record.notices.push_back(std::move(notice));
    pump.RunFor(20ms);
  }
  ASSERT_EQ(record.Count(Kind::kDown), 1u);
  EXPECT_GE(Clock::now() - start, 1000ms);
  EXPECT_LT(longestCall, 200ms);
  EXPECT_EQ(record.notices.front().text, "the broker at 127.0.0.1:" + std::to_string(full.port()) + ": Connection timed out");
  for (const int fd : held) ::close(fd);
}

TEST(MqttSessionStream, ANameThatDoesNotResolveIsReportedAndTriedAgain) {
  MqttSessionSettings settings = Settings(1883);
  settings.host = "broker.invalid";
  MqttSession session(settings);
  SessionRecord record;
  SessionPump pump;
  pump.Add(session, record);
  ASSERT_TRUE(pump.RunUntil([&] { return record.Count(Kind::kDown) >= 2; }, 5s)) << record.NoticeLines();
  // The resolver's own answer, or none in time where its servers are slow; the child that looks
  // the name up never dies without answering.
  EXPECT_TRUE(record.notices.front().text.starts_with("the broker at broker.invalid:1883: ")) << record.notices.front().text;
  EXPECT_TRUE(record.notices.front().text.find("gave no answer") == std::string::npos ||
              record.notices.front().text.ends_with("gave no answer in time"))
      << record.notices.front().text;
}

// What the broker sent last still unread at the close would make the kernel reset the connection,
// and a broker that sees the reset first drops our last packets: the client's PUBACKs among them.
TEST(MqttSessionStream, ADisconnectWithTheBrokersLastPacketUnreadEndsInAnOrderlyClose) {
  Listener server;
  MqttSessionSettings settings = Settings(server.port());
  settings.answerBound = 5s;  // the close waits at most kCloseBound of it
  MqttSession session(settings);
  SessionRecord record;
  SessionPump pump;
  pump.Add(session, record);
  session.Tick();
  server.Accept();
  ASSERT_TRUE(pump.RunUntil([&] { return server.HasBytes(); }, 2s)) << record.NoticeLines();
  server.Read(mqtt::EncodeConnect({"till-3", false, 45, "till", "s3cret", std::nullopt}).size());
  server.Send("\x20\x02\x00\x00"s);
  ASSERT_TRUE(pump.RunUntil([&] { return record.Count(Kind::kConnected) == 1; }, 2s)) << record.NoticeLines();
  server.Send("\x40\x02\x00\x07"s);  // a PUBACK for nothing, left unread
  pollfd arrived{session.Descriptor(), POLLIN, 0};
  ASSERT_EQ(::poll(&arrived, 1, 2000), 1);
  // The broker's side: the DISCONNECT, then the end of the stream, and its own close at once.
  std::string goodbye;
  ssize_t after = -2;
  int afterError = 0;
  std::thread broker([&] {
    goodbye = server.Read(2);
    char byte = 0;
    after = ::read(server.fd(), &byte, 1);
    afterError = errno;
    server.Close();
  });
  const Clock::time_point start = Clock::now();
  session.Disconnect();
  const Clock::duration took = Clock::now() - start;
  broker.join();
  EXPECT_EQ(goodbye, mqtt::EncodeDisconnect());
  EXPECT_EQ(after, 0) << std::strerror(afterError);
  // A broker that closes at once is not waited on for the whole bound.
  EXPECT_LT(took, MqttSession::kCloseBound / 2);
}

// A broker that takes every CONNECT and drops the connection at once: the pauses go on growing,
// as they do for one that refuses, and the owner is not flooded with connects.
TEST(MqttSessionStream, ABrokerThatDropsEachConnectionAtOnceIsTriedWithGrowingPauses) {
  Listener server(64);
  MqttSessionSettings settings = Settings(server.port());
  settings.firstPause = 50ms;
  settings.longestPause = 400ms;
  MqttSession session(settings);
  SessionRecord record;
  SessionPump pump;
  pump.Add(session, record);
  std::atomic<bool> done = false;
  std::atomic<int> accepted = 0;
  std::thread broker([&] {
    while (!done) {
      pollfd waiting{server.listening(), POLLIN, 0};
      if (::poll(&waiting, 1, 20) <= 0) continue;
      server.Accept();
      server.Read(mqtt::EncodeConnect({"till-3", false, 45, "till", "s3cret", std::nullopt}).size());
      server.Send("\x20\x02\x00\x00"s);
      server.Close();
      ++accepted;
    }
  });
  // Pauses of 50, 100, 200, then 400 ms: connects at 0, 50, 150, 350, 750, 1150 ms and so on.
  pump.RunFor(1600ms);
  done = true;
  broker.join();
  EXPECT_GE(record.Count(Kind::kConnected), 4u) << record.NoticeLines();
  EXPECT_LE(accepted.load(), 8) << record.NoticeLines();
}

// An owner that sleeps until NextTick (the collector) must wake for the ping of an idle
// connection and again when the ping's answer is due, not a keep-alive later.
TEST(MqttSessionStream, TheNextTickIsThePingOfAnIdleConnectionThenItsAnswersBound) {
  Listener server;
  MqttSessionSettings settings = Settings(server.port());
  settings.keepAlive = 2s;
  settings.answerBound = 300ms;
  MqttSession session(settings);
  SessionRecord record;
  SessionPump pump;
  pump.Add(session, record);
  session.Tick();
  server.Accept();
  ASSERT_TRUE(pump.RunUntil([&] { return server.HasBytes(); }, 2s)) << record.NoticeLines();
  server.Read(mqtt::EncodeConnect({"till-3", false, 2, "till", "s3cret", std::nullopt}).size());
  server.Send("\x20\x02\x00\x00"s);
  ASSERT_TRUE(pump.RunUntil([&] { return session.Connected(); }, 2s)) << record.NoticeLines();
  const Clock::time_point connected = Clock::now();
  EXPECT_LE(session.NextTick(), connected + 2s);
  EXPECT_GT(session.NextTick(), connected + 1500ms);
  ASSERT_TRUE(pump.RunUntil([&] { return server.HasBytes(); }, 4s)) << record.NoticeLines();
  const Clock::time_point pinged = Clock::now();
  EXPECT_EQ(server.Read(2), "\xc0\x00"s);  // PINGREQ
  EXPECT_LE(session.NextTick(), pinged + 300ms);
  ASSERT_TRUE(pump.RunUntil([&] { return record.Count(Kind::kDown) == 1; }, 2s)) << record.NoticeLines();
  EXPECT_NE(record.notices.back().text.find("did not answer a ping within 300 ms"), std::string::npos) << record.NoticeLines();
}

TEST(MqttSessionStream, AMessageOverTheBoundIsAcknowledgedAndSkippedAndTheNextIsTaken) {
  Listener server;
  MqttSessionSettings settings = Settings(server.port());
  settings.largestPacket = 1000;
  MqttSession session(settings);
  SessionRecord record;
  SessionPump pump;
  pump.Add(session, record);
  session.Tick();
  server.Accept();
  ASSERT_TRUE(pump.RunUntil([&] { return server.HasBytes(); }, 2s)) << record.NoticeLines();
  server.Read(mqtt::EncodeConnect({"till-3", false, 45, "till", "s3cret", std::nullopt}).size());
  server.Send("\x20\x02\x00\x00"s);
  ASSERT_TRUE(pump.RunUntil([&] { return session.Connected(); }, 2s)) << record.NoticeLines();
  server.Send(mqtt::EncodePublish({"a/b", std::string(5000, 'x'), 1, false, false, 7}) +
              mqtt::EncodePublish({"a/b", "after", 1, false, false, 8}));
  ASSERT_TRUE(pump.RunUntil([&] { return record.received.size() == 1; }, 2s)) << record.NoticeLines();
  EXPECT_EQ(record.received[0].payload, "after");
  EXPECT_EQ(server.Read(8), "\x40\x02\x00\x07\x40\x02\x00\x08"s);  // in the order they came
  EXPECT_EQ(record.Count(Kind::kSkipped), 1u);
  EXPECT_EQ(record.Count(Kind::kDown), 0u) << record.NoticeLines();
  EXPECT_NE(record.NoticeLines().find("a message of 5007 bytes on a/b is longer than the 1000 bytes"), std::string::npos)
      << record.NoticeLines();
}

struct StreamCase {
  const char* name;
  std::string answer;  // after the CONNECT
  bool close;          // and then the server closes
  const char* notice;  // the part of the line that says why the connection ended
};

class MqttSessionAnswers : public ::testing::TestWithParam<StreamCase> {};

TEST_P(MqttSessionAnswers, WhatNoBrokerShouldSendEndsTheConnection) {
  const StreamCase& c = GetParam();
  Listener server;
  MqttSessionSettings settings = Settings(server.port());
  MqttSession session(settings);
  ASSERT_TRUE(session.Publish("t", "x", 1));
  SessionRecord record;
  SessionPump pump;
  pump.Add(session, record);
  session.Tick();  // starts the connect
  server.Accept();
  ASSERT_TRUE(pump.RunUntil([&] { return server.HasBytes(); }, 2s)) << record.NoticeLines();
  const std::string expected = mqtt::EncodeConnect({"till-3", false, 45, "till", "s3cret", std::nullopt});
  EXPECT_EQ(server.Read(expected.size()), expected);
  server.Send(c.answer);
  if (c.close) server.Close();
  ASSERT_TRUE(pump.RunUntil([&] { return record.Count(Kind::kDown) >= 1; }, 3s)) << record.NoticeLines();
  const std::string& text = record.notices.back().text;
  EXPECT_NE(text.find(c.notice), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(session.Unacknowledged(), 1u);  // stays for the next connection
}

INSTANTIATE_TEST_SUITE_P(
    , MqttSessionAnswers,
    ::testing::Values(
        StreamCase{"PubackBeforeConnack", "\x40\x02\x00\x01"s, false, "something other than a CONNACK"},
        StreamCase{"IdentifierRejected", "\x20\x02\x00\x02"s, false, "refused the connection: it rejects the client id"},
        StreamCase{"NotAuthorised", "\x20\x02\x00\x05"s, false, "refused the connection: not authorised"},
        StreamCase{"LengthOfFiveBytes", "\x20\x02\x00\x00\x30\xff\xff\xff\xff\x01"s, false, "longer than four bytes"},
        StreamCase{"PacketOverTheBound", "\x20\x02\x00\x00\x90\xff\xff\x7f"s, false, "longer than this client takes"},
        StreamCase{"ReservedType", "\x20\x02\x00\x00\xf0\x00"s, false, "reserved type"},
        StreamCase{"PublishAtQos2", "\x20\x02\x00\x00\x34\x05\x00\x01t\x00\x01"s, false, "malformed PUBLISH"},
        StreamCase{"SecondConnack", "\x20\x02\x00\x00\x20\x02\x00\x00"s, false, "does not expect (type 2)"},
        StreamCase{"ClosedAfterConnack", "\x20\x02\x00\x00"s, true, "the broker closed the connection"},
        StreamCase{"ClosedBeforeConnack", ""s, true, "the broker closed the connection"}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scanpipe::host
