// A message taken held is acknowledged to the broker only when its owner says it is durable: an
// owner that dies first gets it again from its persistent session; one that acknowledged does not.

#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

#include "platform/host/publish/mqtt_session.h"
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
using Clock = std::chrono::steady_clock;

MqttSessionSettings Settings(std::uint16_t port, const std::string& clientId) {
  MqttSessionSettings settings;
  settings.host = "127.0.0.1";
  settings.port = port;
  settings.clientId = clientId;
  settings.answerBound = 1000ms;
  settings.firstPause = 50ms;
  settings.subscriptions = {"scans/#"};
  settings.holdAcknowledgements = true;
  return settings;
}

// Serves one session as the collector's loop does, taking what it receives held, for `span`.
void ServeHeld(MqttSession& session, std::vector<ReceivedMessage>& taken, std::chrono::milliseconds span) {
  const Clock::time_point end = Clock::now() + span;
  while (Clock::now() < end) {
    pollfd watched{session.Descriptor(), static_cast<short>(POLLIN | (session.WantsWrite() ? POLLOUT : 0)), 0};
    if (::poll(&watched, watched.fd >= 0 ? 1 : 0, 10) > 0) {
      if (watched.revents & (POLLIN | POLLHUP | POLLERR)) session.Readable();
      if (session.Descriptor() == watched.fd && (watched.revents & POLLOUT)) session.Writable();
    }
    session.Tick();
    for (ReceivedMessage& message : session.TakeReceivedHeld()) taken.push_back(std::move(message));
  }
}

class HeldAcknowledgement : public ::testing::TestWithParam<bool> {};

TEST_P(HeldAcknowledgement, OnlyAMessageAcknowledgedAfterItWasTakenIsNotSentAgain) {
  REQUIRE_SERVER(MosquittoBroker::Available(), "mosquitto");
  const bool acknowledge = GetParam();
  MosquittoBroker broker;
  std::vector<ReceivedMessage> taken;
  {
    MqttSession keeper(Settings(broker.port(), "keeper"));
    ServeHeld(keeper, taken, 500ms);  // connected and subscribed
    MqttSession publisher(Settings(broker.port(), "till-3"));
    SessionRecord published;
    SessionPump pump;
    pump.Add(publisher, published);
    ASSERT_TRUE(publisher.Publish("scans/COM1", "field-1", 1));
    ASSERT_TRUE(pump.RunUntil([&] { return published.acknowledged.size() == 1; }, 5s)) << published.NoticeLines();
    ServeHeld(keeper, taken, 300ms);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].payload, "field-1");
    EXPECT_NE(taken[0].packetId, 0);
    if (acknowledge) keeper.AcknowledgeTaken();
    ServeHeld(keeper, taken, 200ms);
    // Gone as a crash leaves it: no DISCONNECT.
  }
  MqttSession again(Settings(broker.port(), "keeper"));
  SessionRecord record;
  SessionPump pump;
  pump.Add(again, record);
  ASSERT_TRUE(pump.RunUntil([&] { return record.Count(Kind::kSubscribed) == 1; }, 5s)) << record.NoticeLines();
  pump.RunFor(400ms);
  if (acknowledge) {
    EXPECT_TRUE(record.received.empty());
  } else {
    ASSERT_EQ(record.received.size(), 1u);
    EXPECT_EQ(record.received[0].payload, "field-1");
    EXPECT_TRUE(record.received[0].dup);
  }
}

INSTANTIATE_TEST_SUITE_P(Sessions, HeldAcknowledgement, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Acknowledged" : "NotAcknowledged"; });

}  // namespace
}  // namespace scanpipe::host
