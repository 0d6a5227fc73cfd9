// The broker connection against a real Mosquitto: publishes acknowledged in order, the broker
// stopped or killed mid-stream and every unacknowledged publish sent again, a broker away at the
// start, one that never answers, one paused under a keep-alive, refused credentials.

#include <gtest/gtest.h>
#include <netdb.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/host/publish/mqtt_session.h"
#include "tests/host/support/busy_cores.h"
#include "tests/host/support/loopback_server_process.h"
#include "tests/host/support/mosquitto_broker.h"
#include "tests/host/support/session_pump.h"

namespace scanpipe::host {
namespace {

using namespace std::chrono_literals;
using testing::MosquittoBroker;
using testing::SessionPump;
using testing::SessionRecord;
using Kind = SessionNotice::Kind;

constexpr const char* kTopic = "scans/Till-3/COM1";

MqttSessionSettings Settings(std::uint16_t port, const std::string& clientId) {
  MqttSessionSettings settings;
  settings.host = "127.0.0.1";
  settings.port = port;
  settings.clientId = clientId;
  settings.answerBound = 1000ms;
  settings.firstPause = 50ms;
  settings.longestPause = 400ms;
  return settings;
}

MqttSessionSettings CollectorSettings(std::uint16_t port) {
  MqttSessionSettings settings = Settings(port, "collector");
  settings.subscriptions = {"scans/#"};
  return settings;
}

std::string Field(int n) { return "field-" + std::to_string(n); }
std::uint16_t PacketId(int n) { return static_cast<std::uint16_t>(n + 1); }

void PublishFields(MqttSession& publisher, int count) {
  for (int n = 0; n < count; ++n) ASSERT_TRUE(publisher.Publish(kTopic, Field(n), PacketId(n))) << n;
}

// The fields in the order they first arrived: a re-sent field arrives again with its own id.
std::vector<std::string> FirstArrivals(const SessionRecord& record) {
  std::vector<std::string> order;
  std::set<std::string> seen;
  for (const ReceivedMessage& message : record.received) {
    EXPECT_EQ(message.topic, kTopic);
    if (seen.insert(message.payload).second) order.push_back(message.payload);
  }
  return order;
}

std::vector<std::string> Fields(int from, int to) {
  std::vector<std::string> fields;
  for (int n = from; n < to; ++n) fields.push_back(Field(n));
  return fields;
}

// The packet ids of the PUBLISHes the broker received from `client`, with their DUP flags.
struct Received {
  std::uint16_t packetId;
  bool dup;
};
std::vector<Received> PublishesInLog(const std::string& log, const std::string& client) {
  // "Received PUBLISH from till-3 (d1, q1, r0, m151, 'scans/...', ... (9 bytes))."
  const std::string lead = "Received PUBLISH from " + client + " (d";
  std::vector<Received> found;
  for (std::size_t at = log.find(lead); at != std::string::npos; at = log.find(lead, at + 1)) {
    const std::size_t flag = at + lead.size();
    const std::size_t id = log.find(", m", flag);
    if (id == std::string::npos) break;
    found.push_back({static_cast<std::uint16_t>(std::stoi(log.substr(id + 3, 6))), log[flag] == '1'});
  }
  return found;
}

// How many notices of a kind came after the first `skip` notices.
std::size_t CountAfter(const SessionRecord& record, std::size_t skip, Kind kind) {
  std::size_t count = 0;
  for (std::size_t i = skip; i < record.notices.size(); ++i) count += record.notices[i].kind == kind;
  return count;
}

#define REQUIRE_MOSQUITTO() REQUIRE_SERVER(MosquittoBroker::Available(), "mosquitto")

TEST(MqttSession, PublishesAreAcknowledgedInOrderAndReachTheCollector) {
  REQUIRE_MOSQUITTO();
  MosquittoBroker broker;
  MqttSession collector(CollectorSettings(broker.port()));
  SessionRecord collected;
  SessionPump pump;
  pump.Add(collector, collected);
  ASSERT_TRUE(pump.RunUntil([&] { return collected.Count(Kind::kSubscribed) == 1; }, 5s)) << collected.NoticeLines();

  // Queued before the first connect, more than one window's worth.
  MqttSessionSettings settings = Settings(broker.port(), "till-3");
  settings.window = 16;
  MqttSession publisher(settings);
  SessionRecord published;
  pump.Add(publisher, published);
  const int count = 200;
  PublishFields(publisher, count);
  EXPECT_FALSE(publisher.Publish(kTopic, "again", PacketId(7)));  // still waiting for its PUBACK
  EXPECT_FALSE(publisher.Publish(kTopic, "no id", 0));
  ASSERT_TRUE(pump.RunUntil([&] { return published.acknowledged.size() == count && collected.received.size() >= count; }, 10s))
      << published.acknowledged.size() << " acknowledged, " << collected.received.size() << " collected\n"
      << published.NoticeLines();

  std::vector<std::uint16_t> ids;
  for (int n = 0; n < count; ++n) ids.push_back(PacketId(n));
  EXPECT_EQ(published.acknowledged, ids);
  EXPECT_EQ(publisher.Unacknowledged(), 0u);
  EXPECT_EQ(collected.received.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(FirstArrivals(collected), Fields(0, count));
  EXPECT_EQ(published.Count(Kind::kDown), 0u) << published.NoticeLines();
  // An id is free again once acknowledged.
  EXPECT_TRUE(publisher.Publish(kTopic, Field(count), PacketId(7)));
  EXPECT_TRUE(pump.RunUntil([&] { return published.acknowledged.size() == count + 1; }, 5s));
}

struct LossCase {
  const char* name;
  bool kill;  // SIGKILL rather than SIGTERM
  bool load;
};

class MqttSessionBrokerGone : public ::testing::TestWithParam<LossCase> {};

// The broker goes away with publishes in flight and comes back: every one not acknowledged is
// sent again, in order, with DUP set on those sent before, and each is acknowledged once.
TEST_P(MqttSessionBrokerGone, EveryUnacknowledgedPublishGoesAgainInOrder) {
  REQUIRE_MOSQUITTO();
  const LossCase& c = GetParam();
  std::optional<testing::BusyCores> load;
  if (c.load) load.emplace();
  MosquittoBroker broker;
  MqttSession collector(CollectorSettings(broker.port()));
  SessionRecord collected;
  SessionPump pump;
  pump.Add(collector, collected);
  ASSERT_TRUE(pump.RunUntil([&] { return collected.Count(Kind::kSubscribed) == 1; }, 5s)) << collected.NoticeLines();

  MqttSessionSettings settings = Settings(broker.port(), "till-3");
  settings.window = 32;
  MqttSession publisher(settings);
  SessionRecord published;
  pump.Add(publisher, published);
  const int count = 1000;
  PublishFields(publisher, count);
  ASSERT_TRUE(pump.RunUntil([&] { return published.acknowledged.size() >= 150; }, 10s)) << published.NoticeLines();

  if (c.kill) broker.Kill();
  else broker.Stop();
  // PUBACKs already in the socket's queue are still read before its end.
  ASSERT_TRUE(pump.RunUntil([&] { return published.Count(Kind::kDown) >= 1; }, 5s));
  const std::size_t acknowledgedBefore = published.acknowledged.size();
  ASSERT_LT(acknowledgedBefore, static_cast<std::size_t>(count));
  pump.RunFor(300ms);  // the attempts meanwhile are refused
  EXPECT_EQ(published.acknowledged.size(), acknowledgedBefore);
  EXPECT_FALSE(publisher.Connected());
  broker.Start();
  ASSERT_TRUE(pump.RunUntil([&] { return published.acknowledged.size() == count; }, 20s))
      << published.acknowledged.size() << " acknowledged\n" << published.NoticeLines();

  std::vector<std::uint16_t> ids;
  for (int n = 0; n < count; ++n) ids.push_back(PacketId(n));
  EXPECT_EQ(published.acknowledged, ids);
  EXPECT_GE(published.Count(Kind::kDown), 2u) << published.NoticeLines();
  EXPECT_EQ(published.Count(Kind::kConnected), 2u) << published.NoticeLines();

  // What the broker's second run received from the publisher: the rest, from the first not
  // acknowledged on, in order; the first of them had been sent before, and says so.
  const std::vector<Received> again = PublishesInLog(broker.Log(), "till-3");
  ASSERT_FALSE(again.empty()) << broker.Log();
  EXPECT_EQ(again.front().packetId, PacketId(static_cast<int>(acknowledgedBefore)));
  EXPECT_TRUE(again.front().dup);
  std::vector<std::uint16_t> order;
  for (const Received& r : again) {
    if (order.empty() || r.packetId > order.back()) order.push_back(r.packetId);
  }
  EXPECT_EQ(order, std::vector<std::uint16_t>(ids.begin() + static_cast<std::ptrdiff_t>(acknowledgedBefore), ids.end()));
  // Those sent before lead the queue: once one goes for the first time, the rest do too.
  const auto firstNew = std::find_if(again.begin(), again.end(), [](const Received& r) { return !r.dup; });
  ASSERT_NE(firstNew, again.end());
  EXPECT_LE(firstNew - again.begin(), static_cast<std::ptrdiff_t>(settings.window));
  EXPECT_TRUE(std::none_of(firstNew, again.end(), [](const Received& r) { return r.dup; }));

  if (!c.kill) {
    // Stopped, the broker kept the collector's session and queue: nothing lost, duplicates
    // only of fields already received.
    ASSERT_TRUE(pump.RunUntil([&] { return FirstArrivals(collected).size() == count; }, 10s))
        << FirstArrivals(collected).size() << " collected\n" << collected.NoticeLines();
    EXPECT_EQ(FirstArrivals(collected), Fields(0, count));
  } else {
    // Killed, the broker loses what it had not saved (its default): what arrives is in order.
    pump.RunFor(300ms);
    const std::vector<std::string> arrived = FirstArrivals(collected);
    std::vector<std::string> sorted = arrived;
    std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
      return std::stoi(a.substr(6)) < std::stoi(b.substr(6));
    });
    EXPECT_EQ(arrived, sorted);
  }
}

INSTANTIATE_TEST_SUITE_P(, MqttSessionBrokerGone,
                         ::testing::Values(LossCase{"Stopped", false, false}, LossCase{"Killed", true, false},
                                           LossCase{"StoppedUnderLoad", false, true}, LossCase{"KilledUnderLoad", true, true}),
                         [](const ::testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

// A name is looked up in a child process whose answer the poll waits for.
TEST(MqttSession, ABrokerNamedByItsHostNameIsReached) {
  REQUIRE_MOSQUITTO();
  // A bare root made by a bootstrap tool has no /etc/hosts, so not even localhost has a name.
  addrinfo* found = nullptr;
  if (::getaddrinfo("localhost", nullptr, nullptr, &found) != 0) GTEST_SKIP() << "localhost does not resolve here";
  ::freeaddrinfo(found);
  MosquittoBroker broker;
  MqttSessionSettings settings = Settings(broker.port(), "till-3");
  settings.host = "localhost";
  MqttSession publisher(settings);
  SessionRecord published;
  SessionPump pump;
  pump.Add(publisher, published);
  PublishFields(publisher, 3);
  ASSERT_TRUE(pump.RunUntil([&] { return published.acknowledged.size() == 3; }, 5s)) << published.NoticeLines();
  EXPECT_EQ(published.notices.front().text, "connected to the broker at localhost:" + std::to_string(broker.port()) + " (new session)");
}

TEST(MqttSession, ABrokerAwayAtTheStartIsTriedAgainWithGrowingPauses) {
  REQUIRE_MOSQUITTO();
  const std::uint16_t port = testing::FreeLoopbackPort();
  MqttSessionSettings settings = Settings(port, "till-3");
  settings.steadyAfter = 300ms;
  MqttSession publisher(settings);
  SessionRecord published;
  SessionPump pump;
  pump.Add(publisher, published);
  PublishFields(publisher, 5);
  // Pauses of 50, 100, 200, then 400 ms: attempts at 0, 50, 150, 350, 750 and 1150 ms.
  pump.RunFor(1300ms);
  EXPECT_GE(published.Count(Kind::kDown), 5u) << published.NoticeLines();
  EXPECT_LE(published.Count(Kind::kDown), 7u) << published.NoticeLines();
  ASSERT_FALSE(published.notices.empty());
  EXPECT_EQ(published.notices.front().text, "the broker at 127.0.0.1:" + std::to_string(port) + ": Connection refused");
  EXPECT_TRUE(published.acknowledged.empty());

  MosquittoBroker broker(MosquittoBroker::Options{.port = port});
  ASSERT_TRUE(pump.RunUntil([&] { return published.acknowledged.size() == 5; }, 5s)) << published.NoticeLines();
  EXPECT_EQ(published.Count(Kind::kConnected), 1u);

  // Once connected for steadyAfter, the pauses start short again: attempts 50, 150 and 350 ms
  // after the loss, where the longest pause would have made one.
  pump.RunFor(400ms);
  broker.Stop();
  const std::size_t before = published.notices.size();
  pump.RunFor(550ms);
  EXPECT_GE(CountAfter(published, before, Kind::kDown), 3u) << published.NoticeLines();
}

TEST(MqttSession, APausedBrokerIsNoticedByTheKeepAliveAndTakenUpAgain) {
  REQUIRE_MOSQUITTO();
  MosquittoBroker broker;
  MqttSessionSettings settings = Settings(broker.port(), "till-3");
  settings.keepAlive = 1s;
  settings.answerBound = 500ms;
  MqttSession publisher(settings);
  SessionRecord published;
  SessionPump pump;
  pump.Add(publisher, published);
  ASSERT_TRUE(pump.RunUntil([&] { return publisher.Connected(); }, 5s)) << published.NoticeLines();
  // Idle for more than the broker's one and a half keep-alives: the pings keep it.
  pump.RunFor(2500ms);
  EXPECT_TRUE(publisher.Connected()) << published.NoticeLines();
  EXPECT_EQ(published.Count(Kind::kDown), 0u) << published.NoticeLines();
  EXPECT_EQ(published.Count(Kind::kConnected), 1u) << published.NoticeLines();
  // A ping a second after the last packet: two in the idle time.
  const std::string log = broker.Log();
  std::size_t pings = 0;
  for (std::size_t at = log.find("Received PINGREQ from till-3"); at != std::string::npos; at = log.find("Received PINGREQ from till-3", at + 1)) ++pings;
  EXPECT_GE(pings, 2u) << log;

  broker.Pause();
  ASSERT_TRUE(pump.RunUntil([&] { return published.Count(Kind::kDown) >= 1; }, 4s));
  EXPECT_NE(published.notices.back().text.find("did not answer a ping within 500 ms"), std::string::npos) << published.NoticeLines();
  broker.Resume();
  ASSERT_TRUE(pump.RunUntil([&] { return published.Count(Kind::kConnected) == 2; }, 8s)) << published.NoticeLines();
}

TEST(MqttSession, WithoutAKeepAliveNoPingIsSentAndNoTickIsDue) {
  REQUIRE_MOSQUITTO();
  MosquittoBroker broker;
  MqttSessionSettings settings = Settings(broker.port(), "till-3");
  settings.keepAlive = 0s;
  MqttSession publisher(settings);
  SessionRecord published;
  SessionPump pump;
  pump.Add(publisher, published);
  ASSERT_TRUE(pump.RunUntil([&] { return publisher.Connected(); }, 5s)) << published.NoticeLines();
  pump.RunFor(300ms);
  EXPECT_GT(publisher.NextTick(), MqttSession::Clock::now() + 1h);
  EXPECT_EQ(broker.Log().find("PINGREQ"), std::string::npos);
}

TEST(MqttSession, CredentialsTheBrokerRefusesAreReportedWithoutThePassword) {
  REQUIRE_MOSQUITTO();
  MosquittoBroker broker(MosquittoBroker::Options{.anonymous = false, .user = "till", .password = "s3cret"});
  struct Case {
    std::optional<std::string> user;
    std::optional<std::string> password;
    bool accepted;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {"till", "wrong-one", false},
      {"till", std::nullopt, false},
      {"till", "s3cret", true},
  };
  for (const Case& c : cases) {
    MqttSessionSettings settings = Settings(broker.port(), "till-3");
    settings.user = c.user;
    settings.password = c.password;
    MqttSession publisher(settings);
    SessionRecord published;
    SessionPump pump;
    pump.Add(publisher, published);
    ASSERT_TRUE(pump.RunUntil([&] { return !published.notices.empty(); }, 5s));
    const SessionNotice& first = published.notices.front();
    if (c.accepted) {
      EXPECT_EQ(first.kind, Kind::kConnected) << first.text;
    } else {
      EXPECT_EQ(first.kind, Kind::kDown);
      EXPECT_NE(first.text.find("refused the connection: "), std::string::npos) << first.text;
    }
    EXPECT_EQ(published.NoticeLines().find("s3cret"), std::string::npos);
    EXPECT_EQ(published.NoticeLines().find("wrong-one"), std::string::npos);
  }
}

}  // namespace
}  // namespace scanpipe::host
