// The real scanpipe-collect storing into a real PostgreSQL 15 cluster the test makes, fed by a
// real Mosquitto: every field one row by its id, its parts in their columns; a duplicate stored
// once; a database stopped or killed mid-stream, or away at the start, is waited for with
// nothing acknowledged meanwhile, and every id is in the table once afterwards; the collector
// killed mid-round has acknowledged nothing the table lacks.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/publish/mqtt_session.h"
#include "tests/host/support/collector_process.h"
#include "tests/host/support/loopback_server_process.h"
#include "tests/host/support/mosquitto_broker.h"
#include "tests/host/support/postgres_server.h"
#include "tests/host/support/session_pump.h"

namespace scanpipe::host {
namespace {

using namespace std::chrono_literals;
using testing::CollectorProcess;
using testing::MosquittoBroker;
using testing::PostgresServer;
using testing::SessionPump;
using testing::SessionRecord;
using Kind = SessionNotice::Kind;

constexpr const char* kTopic = "scans/till-3/COM1";

std::string Id(int n) { return "till-3/COM1/s1/" + std::to_string(n); }
std::string Message(int n, const std::string& field = "", const std::string& more = "") {
  return R"({"id":")" + Id(n) + R"(","seq":)" + std::to_string(n) +
         R"(,"time":"2026-12-24T10:15:03.123+01:00","port":"COM1","device":"/dev/ttyUSB0","field":")" +
         (field.empty() ? "40063813339" + std::to_string(n) : field) + "\"" + more + "}";
}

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

class CollectorPostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SERVER(MosquittoBroker::Available(), "mosquitto");
    const std::optional<std::string> missing = PostgresServer::Unavailable();
    REQUIRE_SERVER(!missing, missing.value_or(""));
    database_ = std::make_unique<PostgresServer>();
    broker_ = std::make_unique<MosquittoBroker>();
    publisher_ = std::make_unique<MqttSession>(Settings(broker_->port(), "till-3"));
    MqttSessionSettings reader = Settings(broker_->port(), "ack-reader");
    reader.subscriptions = {"scanpipe-ack/s1"};
    ackReader_ = std::make_unique<MqttSession>(reader);
    pump_.Add(*publisher_, published_);
    pump_.Add(*ackReader_, acks_);
    ASSERT_TRUE(pump_.RunUntil([&] { return acks_.Count(Kind::kSubscribed) == 1; }, 5s)) << acks_.NoticeLines();
  }
  void TearDown() override { collector_.reset(); }

  void StartCollector(const std::string& target = "") {
    collector_ = std::make_unique<CollectorProcess>(std::vector<std::string>{
        "mqtt://127.0.0.1:" + std::to_string(broker_->port()) + "/scans/#", target.empty() ? database_->url() : target});
  }
  // Queued, then sent: the session writes what is ready at the socket's next turn.
  void Publish(int from, int to) {
    for (int n = from; n < to; ++n) ASSERT_TRUE(publisher_->Publish(kTopic, Message(n), NextPacketId())) << n;
    ASSERT_TRUE(pump_.RunUntil([&] { return !publisher_->WantsWrite(); }, 5s));
  }
  std::uint16_t NextPacketId() { return static_cast<std::uint16_t>(++packetIds_ % 65'000 + 1); }

  // The table's ids, each with how many rows it has; empty while the table is not there.
  std::map<std::string, int> Stored(const char* table = "fields") const {
    std::map<std::string, int> ids;
    std::string rows;
    try {
      rows = database_->Query(std::string("SELECT id FROM ") + table);
    } catch (const std::exception&) {
      return ids;  // the table not yet made, or the database away
    }
    std::istringstream lines(rows);
    for (std::string id; std::getline(lines, id);) ++ids[id];
    return ids;
  }
  std::map<std::string, int> Acknowledged() const {
    std::map<std::string, int> ids;
    for (const ReceivedMessage& message : acks_.received) {
      std::istringstream lines(message.payload);
      for (std::string id; std::getline(lines, id);) ++ids[id];
    }
    return ids;
  }
  bool WaitForStored(std::size_t count, std::chrono::milliseconds bound = 20s) {
    return pump_.RunUntil([&] { return Stored().size() >= count; }, bound);
  }
  bool WaitForAcknowledged(std::size_t count, std::chrono::milliseconds bound = 20s) {
    return pump_.RunUntil([&] { return Acknowledged().size() >= count; }, bound);
  }
  // Every id from..to once, none other.
  void ExpectEachOnce(const std::map<std::string, int>& ids, int from, int to) {
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(to - from));
    for (int n = from; n < to; ++n) EXPECT_EQ(ids.count(Id(n)) != 0 ? ids.at(Id(n)) : 0, 1) << Id(n);
  }

  std::unique_ptr<PostgresServer> database_;
  std::unique_ptr<MosquittoBroker> broker_;
  std::unique_ptr<MqttSession> publisher_;
  std::unique_ptr<MqttSession> ackReader_;
  SessionRecord published_;
  SessionRecord acks_;
  SessionPump pump_;
  std::unique_ptr<CollectorProcess> collector_;
  int packetIds_ = 0;
};

TEST_F(CollectorPostgresTest, EachFieldIsOneRowWithItsPartsInTheirColumnsDuplicatesStoredOnce) {
  StartCollector(database_->url() + "?table=scans");
  ASSERT_TRUE(collector_->ErrorsContain("subscribed", 10s)) << collector_->Errors();
  Publish(0, 30);
  Publish(10, 20);  // sent again, as after a lost acknowledgement
  ASSERT_TRUE(publisher_->Publish(kTopic, Message(30, "GS1", R"(,"gs1":{"01":"04006381333931"})"), NextPacketId()));
  // A NUL, which PostgreSQL's text cannot hold, and a quote and a backslash that it can.
  ASSERT_TRUE(publisher_->Publish(kTopic, Message(31, R"(a\u0000b\"c\\)"), NextPacketId()));
  ASSERT_TRUE(WaitForAcknowledged(32)) << Acknowledged().size() << "\n" << collector_->Errors();
  std::map<std::string, int> stored = Stored("scans");
  EXPECT_EQ(stored.size(), 32u);
  for (const auto& [id, rows] : stored) EXPECT_EQ(rows, 1) << id;
  EXPECT_EQ(Acknowledged()[Id(15)], 2);
  EXPECT_EQ(database_->Query("SELECT seq, time = '2026-12-24 09:15:03.123+00', port, device, host, field, gs1 IS NULL,"
                             " received > now() - interval '1 minute' FROM scans WHERE id = '" + Id(7) + "'"),
            "7|t|COM1|/dev/ttyUSB0|till-3|400638133397|t|t");
  EXPECT_EQ(database_->Query("SELECT gs1->>'01' FROM scans WHERE id = '" + Id(30) + "'"), "04006381333931");
  EXPECT_EQ(database_->Query("SELECT field FROM scans WHERE id = '" + Id(31) + "'"), R"(a\u0000b"c\)");
  EXPECT_EQ(database_->Query("SELECT data_type FROM information_schema.columns WHERE table_name = 'scans' AND column_name IN "
                             "('time', 'gs1') ORDER BY column_name"),
            "jsonb\ntimestamp with time zone");
  EXPECT_EQ(collector_->Stop(), 0);
}

// A database that goes away is waited for: nothing is acknowledged while it is, and once back
// every id is in the table once, those of the round it lost too.
TEST_F(CollectorPostgresTest, ADatabaseStoppedOrKilledMidStreamIsWaitedForAndEveryIdIsStoredOnce) {
  StartCollector();
  ASSERT_TRUE(collector_->ErrorsContain("subscribed", 10s)) << collector_->Errors();
  int sent = 0;
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "killed" : "stopped");
    Publish(sent, sent + 20);
    sent += 20;
    ASSERT_TRUE(WaitForAcknowledged(static_cast<std::size_t>(sent))) << collector_->Errors();
    if (kill) database_->Kill();
    else database_->Stop();
    Publish(sent, sent + 20);
    sent += 20;
    ASSERT_TRUE(collector_->ErrorsContain("acknowledging nothing meanwhile", 15s)) << collector_->Errors();
    pump_.RunFor(1500ms);  // a retry or two
    EXPECT_EQ(Acknowledged().size(), static_cast<std::size_t>(sent - 20)) << "acknowledged while the database was away";
    database_->Start();
    ASSERT_TRUE(WaitForAcknowledged(static_cast<std::size_t>(sent))) << collector_->Errors();
    EXPECT_TRUE(collector_->ErrorsContain("the database is back", 5s)) << collector_->Errors();
  }
  // The server's chatter at each new connection stays out of the collector's diagnostics.
  EXPECT_EQ(collector_->Errors().find("NOTICE"), std::string::npos) << collector_->Errors();
  ExpectEachOnce(Stored(), 0, sent);
  EXPECT_EQ(collector_->Stop(), 0);
}

// Through the server's socket this time, as a local collector reaches it.
TEST_F(CollectorPostgresTest, ADatabaseAwayAtTheStartIsWaitedFor) {
  database_->Stop();
  StartCollector("postgresql://scanpipe@/postgres?host=" + database_->socketFolder() + "&port=" + std::to_string(database_->port()));
  ASSERT_TRUE(collector_->ErrorsContain("subscribed", 10s)) << collector_->Errors();
  Publish(0, 10);
  ASSERT_TRUE(collector_->ErrorsContain("the database: ", 15s)) << collector_->Errors();
  pump_.RunFor(500ms);
  EXPECT_TRUE(Acknowledged().empty());
  database_->Start();
  ASSERT_TRUE(WaitForAcknowledged(10)) << collector_->Errors();
  ExpectEachOnce(Stored(), 0, 10);
  EXPECT_EQ(collector_->Stop(), 0);
}

// A server that takes each connection and hangs up at once, counting them: a database that is
// not itself. Fields coming meanwhile do not each make an attempt of their own.
TEST_F(CollectorPostgresTest, ADatabaseAwayIsTriedAgainOnceASecondNotForEveryMessage) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::atomic<int> attempts = 0;
  std::atomic<bool> done = false;
  std::thread server([&] {
    while (!done) {
      pollfd ready{listener, POLLIN, 0};
      if (::poll(&ready, 1, 50) != 1) continue;
      const int connection = ::accept(listener, nullptr, nullptr);
      if (connection >= 0) ++attempts, ::close(connection);
    }
  });
  StartCollector("postgresql://scanpipe@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/postgres");
  ASSERT_TRUE(collector_->ErrorsContain("subscribed", 10s)) << collector_->Errors();
  for (int n = 0; n < 40; ++n) {
    Publish(n, n + 1);
    pump_.RunFor(50ms);
  }
  done = true;
  server.join();
  ::close(listener);
  EXPECT_NE(collector_->Errors().find("acknowledging nothing meanwhile"), std::string::npos) << collector_->Errors();
  // Two seconds of fields: two or three attempts (libpq may try twice, with and without TLS).
  EXPECT_GE(attempts.load(), 1);
  EXPECT_LE(attempts.load(), 8) << "attempts";
  EXPECT_TRUE(Acknowledged().empty());
}

TEST_F(CollectorPostgresTest, KilledMidRoundItHasAcknowledgedNothingTheTableLacks) {
  StartCollector();
  ASSERT_TRUE(collector_->ErrorsContain("subscribed", 10s)) << collector_->Errors();
  const int total = 400;
  int published = 0;
  for (int round = 0; round < 8; ++round) {
    Publish(published, published + total / 8);
    published += total / 8;
    pump_.RunFor(std::chrono::milliseconds(30 + 41 * (round % 4)));
    collector_->Kill();
    pump_.RunFor(50ms);  // acknowledgements the broker was already passing on
    const std::map<std::string, int> stored = Stored();
    for (const auto& [id, rows] : stored) EXPECT_EQ(rows, 1) << id << ", round " << round;
    for (const auto& [id, times] : Acknowledged()) EXPECT_TRUE(stored.count(id)) << id << " acknowledged, not stored, round " << round;
    StartCollector();
  }
  ASSERT_TRUE(WaitForAcknowledged(total, 30s)) << Acknowledged().size() << "\n" << collector_->Errors();
  ExpectEachOnce(Stored(), 0, total);
}

// A message the table cannot take whatever is tried (a time that is none): the round is left
// with the broker and the run ends, rather than acknowledging what was not stored.
TEST_F(CollectorPostgresTest, ARoundTheDatabaseRefusesForItsDataEndsTheRunUnacknowledged) {
  StartCollector();
  ASSERT_TRUE(collector_->ErrorsContain("subscribed", 10s)) << collector_->Errors();
  std::string bad = Message(1);
  bad.replace(bad.find("2026-12-24T"), 4, "tomorrow ");
  ASSERT_TRUE(publisher_->Publish(kTopic, bad, NextPacketId()));
  ASSERT_TRUE(pump_.RunUntil([&] { return !publisher_->WantsWrite(); }, 5s));
  EXPECT_EQ(collector_->WaitForExit(15s), 3) << collector_->Errors();
  EXPECT_NE(collector_->Errors().find("what was not stored stays with the broker"), std::string::npos) << collector_->Errors();
  pump_.RunFor(300ms);
  EXPECT_TRUE(Acknowledged().empty());
  EXPECT_TRUE(Stored().empty());
}

TEST(CollectorPostgresStart, ATargetWithAPasswordOrABadTableIsRefused) {
  struct Case {
    const char* target;
    const char* cause;
  };
  const Case cases[] = {
      {"postgresql://ann:s3cret@127.0.0.1/scans", "never in the URL"},
      {"postgresql://ann@127.0.0.1/scans?password=s3cret", "never in the URL"},
      {"postgresql://127.0.0.1/scans?table=a;drop", "is no plain name"},
      {"postgresql://127.0.0.1", "name the database"},
  };
  for (const Case& c : cases) {
    CollectorProcess run({"mqtt://127.0.0.1:1/scans/#", c.target});
    EXPECT_EQ(run.WaitForExit(5s), 2) << c.target;
    EXPECT_NE(run.Errors().find(c.cause), std::string::npos) << run.Errors();
    // Whatever the URL held is not repeated back.
    EXPECT_EQ(run.Errors().find("s3cret"), std::string::npos) << run.Errors();
  }
}

}  // namespace
}  // namespace scanpipe::host
