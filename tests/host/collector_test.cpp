// The real scanpipe-collect against a real Mosquitto: each field stored once by its id, also
// across a restart; every id acknowledged on its spool's acknowledgement topic; killed with SIGKILL, nothing it
// acknowledged is missing from its file; a broker restarted and the collector goes on.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "collect/field_id.h"
#include "platform/host/publish/broker_packets.h"
#include "platform/host/publish/client_packets.h"
#include "platform/host/publish/frame_reader.h"
#include "platform/host/publish/mqtt_session.h"
#include "tests/host/support/busy_cores.h"
#include "tests/host/support/collector_process.h"
#include "tests/host/support/loopback_server_process.h"
#include "tests/host/support/mosquitto_broker.h"
#include "tests/host/support/session_pump.h"

namespace scanpipe::host {
namespace {

using namespace std::chrono_literals;
using testing::CollectorProcess;
using testing::MosquittoBroker;
using testing::SessionPump;
using testing::SessionRecord;
using Kind = SessionNotice::Kind;

constexpr const char* kTopic = "scans/till-3/COM1";

std::string Id(int n) { return "till-3/COM1/s1/" + std::to_string(n); }
std::string Message(int n) {
  return R"({"id":")" + Id(n) + R"(","seq":)" + std::to_string(n) + R"(,"time":"2026-12-24T10:15:03.123+01:00","port":"COM1","device":"/dev/ttyUSB0","field":"40063813339)" +
         std::to_string(n) + R"("})";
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

// The first byte of each MQTT packet in what strace -xx shows of a send ("\x40\x02...").
std::vector<std::uint8_t> PacketTypes(const std::string& shown) {
  std::string bytes;
  for (std::size_t at = 0; at + 4 <= shown.size(); at += 4) bytes.push_back(static_cast<char>(std::stoi(shown.substr(at + 2, 2), nullptr, 16)));
  std::vector<std::uint8_t> types;
  for (std::size_t at = 0; at < bytes.size();) {
    types.push_back(static_cast<std::uint8_t>(bytes[at]));
    std::size_t length = 0, shift = 0, next = at + 1;
    while (next < bytes.size()) {
      const auto byte = static_cast<std::uint8_t>(bytes[next++]);
      length |= static_cast<std::size_t>(byte & 0x7F) << shift;
      shift += 7;
      if ((byte & 0x80) == 0) break;
    }
    at = next + length;
  }
  return types;
}

class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SERVER(MosquittoBroker::Available(), "mosquitto");
    std::string pattern = (std::filesystem::temp_directory_path() / "scanpipe-collector-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    file_ = (folder_ / "fields.jsonl").string();
    broker_ = std::make_unique<MosquittoBroker>();
    publisher_ = std::make_unique<MqttSession>(Settings(broker_->port(), "till-3"));
    MqttSessionSettings reader = Settings(broker_->port(), "ack-reader");
    reader.subscriptions = {"scanpipe-ack/s1"};
    ackReader_ = std::make_unique<MqttSession>(reader);
    pump_.Add(*publisher_, published_);
    pump_.Add(*ackReader_, acks_);
    ASSERT_TRUE(pump_.RunUntil([&] { return acks_.Count(Kind::kSubscribed) == 1; }, 5s)) << acks_.NoticeLines();
  }
  void TearDown() override {
    collector_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  void StartCollector() {
    collector_ = std::make_unique<CollectorProcess>(
        std::vector<std::string>{"mqtt://127.0.0.1:" + std::to_string(broker_->port()) + "/scans/#", file_});
  }
  void Publish(int from, int to) {
    for (int n = from; n < to; ++n) ASSERT_TRUE(publisher_->Publish(kTopic, Message(n), NextPacketId())) << n;
  }
  std::uint16_t NextPacketId() { return static_cast<std::uint16_t>(++packetIds_ % 65'000 + 1); }

  // The ids in the file, in its order.
  std::vector<std::string> Stored() const {
    std::ifstream in(file_);
    std::vector<std::string> ids;
    std::string line;
    while (std::getline(in, line)) {
      const std::optional<std::string> id = FieldId(line);
      EXPECT_TRUE(id) << "a line that is no field: " << line;
      if (id) ids.push_back(*id);
    }
    return ids;
  }
  // Each id acknowledged on its spool's acknowledgement topic, with how often.
  std::map<std::string, int> Acknowledged() const {
    std::map<std::string, int> ids;
    for (const ReceivedMessage& message : acks_.received) {
      EXPECT_EQ(message.topic, "scanpipe-ack/s1");
      EXPECT_TRUE(message.payload.ends_with("\n")) << message.payload;
      std::istringstream lines(message.payload);
      std::string id;
      while (std::getline(lines, id)) ++ids[id];
    }
    return ids;
  }
  std::string AcknowledgedLine() const {
    std::string line;
    for (const auto& [id, times] : Acknowledged()) line += id + " x" + std::to_string(times) + " ";
    return line;
  }
  bool WaitForStored(std::size_t count, std::chrono::milliseconds bound = 15s) {
    return pump_.RunUntil([&] { return Stored().size() >= count; }, bound);
  }
  static std::vector<std::string> Ids(int from, int to) {
    std::vector<std::string> ids;
    for (int n = from; n < to; ++n) ids.push_back(Id(n));
    return ids;
  }

  std::filesystem::path folder_;
  std::string file_;
  std::unique_ptr<MosquittoBroker> broker_;
  std::unique_ptr<MqttSession> publisher_;
  std::unique_ptr<MqttSession> ackReader_;
  SessionRecord published_;
  SessionRecord acks_;
  SessionPump pump_;
  std::unique_ptr<CollectorProcess> collector_;
  int packetIds_ = 0;
};

TEST_F(CollectorTest, StoresEachFieldOnceAndAcknowledgesEveryIdDuplicatesToo) {
  StartCollector();
  ASSERT_TRUE(collector_->ErrorsContain("subscribed", 5s)) << collector_->Errors();
  Publish(0, 50);
  Publish(10, 20);  // sent again, as a publisher does after a lost acknowledgement
  ASSERT_TRUE(WaitForStored(50)) << collector_->Errors();
  ASSERT_TRUE(pump_.RunUntil([&] { return Acknowledged().size() == 50 && Acknowledged()[Id(15)] == 2; }, 10s))
      << Acknowledged().size() << " acknowledged\n" << collector_->Errors();
  pump_.RunFor(300ms);
  EXPECT_EQ(Stored(), Ids(0, 50));
  for (int n = 0; n < 50; ++n) EXPECT_EQ(Acknowledged()[Id(n)], n >= 10 && n < 20 ? 2 : 1) << n;
  EXPECT_EQ(collector_->Stop(), 0);
  // Its own acknowledgements, which its filter also matches, are never taken for fields.
  EXPECT_EQ(collector_->Errors().find("no field"), std::string::npos) << collector_->Errors();
}

TEST_F(CollectorTest, AfterARestartFieldsSentWhileAwayArriveAndThoseStoredBeforeAreNotStoredAgain) {
  StartCollector();
  ASSERT_TRUE(collector_->ErrorsContain("subscribed", 5s));
  Publish(0, 30);
  ASSERT_TRUE(WaitForStored(30)) << collector_->Errors();
  EXPECT_EQ(collector_->Stop(), 0);
  Publish(20, 60);  // 20 to 29 again, then new ones, all queued by the broker for the collector's session
  ASSERT_TRUE(pump_.RunUntil([&] { return publisher_->Unacknowledged() == 0; }, 5s));
  StartCollector();
  ASSERT_TRUE(WaitForStored(60)) << collector_->Errors();
  ASSERT_TRUE(pump_.RunUntil([&] { return Acknowledged().size() == 60 && Acknowledged()[Id(25)] == 2; }, 10s))
      << AcknowledgedLine() << "\n" << collector_->Errors();
  pump_.RunFor(300ms);
  EXPECT_EQ(Stored(), Ids(0, 60));
  EXPECT_NE(collector_->Errors().find("(session kept)"), std::string::npos) << collector_->Errors();
}

TEST_F(CollectorTest, KilledAgainAndAgainUnderLoadNothingItAcknowledgedIsMissing) {
  testing::BusyCores load;
  StartCollector();
  // Its session must be there before the first field, or the broker has no one to keep it for.
  ASSERT_TRUE(collector_->ErrorsContain("subscribed", 10s)) << collector_->Errors();
  const int total = 600;
  int published = 0;
  for (int round = 0; round < 12; ++round) {
    const int batch = total / 12;
    Publish(published, published + batch);
    published += batch;
    pump_.RunFor(std::chrono::milliseconds(40 + 37 * (round % 5)));
    collector_->Kill();
    pump_.RunFor(50ms);  // acknowledgements the broker was already passing on
    const std::vector<std::string> stored = Stored();
    const std::set<std::string> inFile(stored.begin(), stored.end());
    EXPECT_EQ(inFile.size(), stored.size()) << "a field stored twice, round " << round;
    for (const auto& [id, times] : Acknowledged()) EXPECT_TRUE(inFile.count(id)) << id << " acknowledged, not stored, round " << round;
    StartCollector();
  }
  ASSERT_TRUE(WaitForStored(total, 30s)) << Stored().size() << " stored\n" << collector_->Errors();
  ASSERT_TRUE(pump_.RunUntil([&] { return Acknowledged().size() == total; }, 15s)) << Acknowledged().size();
  const std::vector<std::string> stored = Stored();
  EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()).size(), stored.size());
  // One publisher on one topic: the broker passes its messages on in order, and so does the file.
  EXPECT_EQ(stored, Ids(0, total));
}

TEST_F(CollectorTest, ABrokerRestartedIsReconnectedAndTheFieldsGoOn) {
  StartCollector();
  ASSERT_TRUE(collector_->ErrorsContain("subscribed", 5s));
  Publish(0, 20);
  ASSERT_TRUE(WaitForStored(20)) << collector_->Errors();
  broker_->Stop();
  // Closed or reset, as the broker's end finds the socket: either way the line says it is down.
  ASSERT_TRUE(collector_->ErrorsContain("scanpipe-collect: the broker at ", 5s)) << collector_->Errors();
  broker_->Start();
  Publish(20, 40);
  ASSERT_TRUE(WaitForStored(40)) << collector_->Errors();
  EXPECT_EQ(Stored(), Ids(0, 40));
  ASSERT_TRUE(pump_.RunUntil([&] { return Acknowledged().size() == 40; }, 10s)) << Acknowledged().size();
}

// The order of the calls, traced: no PUBACK leaves before the lines of as many fields are
// written and synced. Every field is new, and the filter leaves out the collector's own
// acknowledgements, so each PUBACK stands for one line.
TEST_F(CollectorTest, NoFieldIsAcknowledgedBeforeItsLineIsSynced) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace";
  const std::string trace = (folder_ / "trace").string();
  collector_ = std::make_unique<CollectorProcess>(
      std::vector<std::string>{"mqtt://127.0.0.1:" + std::to_string(broker_->port()) + "/scans/+/+", file_},
      // Under ptrace the leak check of a sanitized build cannot run, and would abort the exit.
      std::vector<std::string>{"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"},
      std::vector<std::string>{"/usr/bin/strace", "-f", "-qq", "-xx", "-s", "65536", "-e", "trace=pwrite64,fsync,sendto", "-o", trace});
  ASSERT_TRUE(collector_->ErrorsContain("subscribed", 10s)) << collector_->Errors();
  Publish(0, 40);
  ASSERT_TRUE(WaitForStored(40)) << collector_->Errors();
  ASSERT_TRUE(pump_.RunUntil([&] { return Acknowledged().size() == 40; }, 10s));
  // strace itself takes a SIGTERM as a cue to let go: the collector is stopped, by its own pid.
  std::ifstream calls(trace);
  pid_t traced = 0;
  calls >> traced;
  ASSERT_GT(traced, 0);
  ::kill(traced, SIGTERM);
  EXPECT_EQ(collector_->WaitForExit(10s), 0);
  calls.seekg(0);
  std::size_t written = 0, synced = 0, pubacks = 0;
  for (std::string line; std::getline(calls, line);) {
    if (line.find("pwrite64(") != std::string::npos) {
      for (std::size_t at = line.find("\\x0a"); at != std::string::npos; at = line.find("\\x0a", at + 1)) ++written;
    } else if (line.find("fsync(") != std::string::npos && line.find("= 0") != std::string::npos) {
      synced = written;
    } else if (const std::size_t quote = line.find("sendto(") == std::string::npos ? std::string::npos : line.find('"');
               quote != std::string::npos) {
      // One send may carry several packets (the round's acknowledgements, then its PUBACKs).
      for (const std::uint8_t type : PacketTypes(line.substr(quote + 1, line.find('"', quote + 1) - quote - 1))) {
        if (type != 0x40) continue;
        ++pubacks;
        EXPECT_LE(pubacks, synced) << "a PUBACK before its field was durable: " << line;
      }
    }
  }
  EXPECT_EQ(synced, 40u);
  EXPECT_GE(pubacks, 40u);
}

// Messages on the filter that are no field: each acknowledged to the broker and not stored,
// with a line at most once a second, and the fields after them stored on the same connection.
// Held back or refused, any of them would come again at every connect, ahead of the rest.
TEST_F(CollectorTest, MessagesThatAreNoFieldAreAcknowledgedAndSkippedNotAReconnectLoop) {
  StartCollector();
  ASSERT_TRUE(collector_->ErrorsContain("subscribed", 5s)) << collector_->Errors();
  Publish(0, 5);
  const std::string poison[] = {
      "not json",
      R"(["id","till-3/COM1/s1/900"])",                 // JSON, not an object
      R"({"id":"till-3/COM1/s1/901"} {"id":"x"})",      // two objects
      R"({"id":"till-3/COM1/s1/90\r\n2"})",           // its acknowledgement would be two lines
      R"({"id":"till-3/COM1/s1/90\u00013"})",
      R"({"id":""})",
      R"({"seq":904})",
      // Longer than a packet the collector takes; last, so that nothing after it carries its
      // acknowledgement along.
      std::string(3 << 20, 'x'),
  };
  for (const std::string& message : poison) ASSERT_TRUE(publisher_->Publish(kTopic, message, NextPacketId()));
  ASSERT_TRUE(WaitForStored(5)) << collector_->Errors();
  ASSERT_TRUE(collector_->ErrorsContain("is longer than", 10s)) << collector_->Errors();
  ASSERT_TRUE(pump_.RunUntil([&] { return Acknowledged().size() == 5; }, 10s)) << AcknowledgedLine();
  pump_.RunFor(300ms);
  EXPECT_EQ(Stored(), Ids(0, 5));
  EXPECT_EQ(Acknowledged().size(), 5u) << AcknowledgedLine();
  // The broker holds nothing for the collector's session: every message was acknowledged.
  EXPECT_EQ(collector_->Stop(), 0);
  StartCollector();
  ASSERT_TRUE(collector_->ErrorsContain("subscribed", 5s)) << collector_->Errors();
  pump_.RunFor(500ms);
  EXPECT_EQ(collector_->Errors().find("no field"), std::string::npos) << collector_->Errors();
  EXPECT_EQ(collector_->Errors().find("longer than"), std::string::npos) << collector_->Errors();
}

TEST_F(CollectorTest, APoisonFloodSaysOneLineASecondAndStaysConnected) {
  StartCollector();
  ASSERT_TRUE(collector_->ErrorsContain("subscribed", 5s)) << collector_->Errors();
  for (int n = 0; n < 200; ++n) ASSERT_TRUE(publisher_->Publish(kTopic, "not json " + std::to_string(n), NextPacketId()));
  Publish(0, 1);
  ASSERT_TRUE(WaitForStored(1)) << collector_->Errors();
  const std::string errors = collector_->Errors();
  std::size_t lines = 0;
  for (std::size_t at = errors.find("is no field"); at != std::string::npos; at = errors.find("is no field", at + 1)) ++lines;
  EXPECT_GE(lines, 1u) << errors;
  EXPECT_LE(lines, 3u) << errors;
  std::size_t connects = 0;
  for (std::size_t at = errors.find("connected to"); at != std::string::npos; at = errors.find("connected to", at + 1)) ++connects;
  EXPECT_EQ(connects, 1u) << errors;
}

// A pretty-printed object is stored as one line: the file stays one object a line, and the id
// is known again after a restart, so a re-send is not stored twice.
TEST_F(CollectorTest, AMultiLineObjectIsStoredAsOneLineAndKnownAfterARestart) {
  StartCollector();
  ASSERT_TRUE(collector_->ErrorsContain("subscribed", 5s)) << collector_->Errors();
  const std::string pretty = "{\n  \"id\": \"" + Id(1) + "\",\r\n  \"field\": \"A1\"\n}\n";
  ASSERT_TRUE(publisher_->Publish(kTopic, pretty, NextPacketId()));
  ASSERT_TRUE(WaitForStored(1)) << collector_->Errors();
  EXPECT_EQ(collector_->Stop(), 0);
  StartCollector();
  ASSERT_TRUE(collector_->ErrorsContain("subscribed", 5s)) << collector_->Errors();
  ASSERT_TRUE(publisher_->Publish(kTopic, pretty, NextPacketId()));
  Publish(2, 3);
  ASSERT_TRUE(WaitForStored(2)) << collector_->Errors();
  pump_.RunFor(300ms);
  EXPECT_EQ(Stored(), (std::vector<std::string>{Id(1), Id(2)}));
  std::ifstream in(file_);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(FieldId(first), Id(1)) << first;
}

// FILE "-": each field once on standard output, a line each, for a program reading the pipe.
TEST_F(CollectorTest, ADashWritesTheFieldsToStandardOutput) {
  const std::string out = (folder_ / "out").string();
  collector_ = std::make_unique<CollectorProcess>(
      std::vector<std::string>{"mqtt://127.0.0.1:" + std::to_string(broker_->port()) + "/scans/#", "-"}, std::vector<std::string>{},
      std::vector<std::string>{"/bin/sh", "-c", "exec \"$@\" >'" + out + "'", "sh"});
  ASSERT_TRUE(collector_->ErrorsContain("subscribed", 5s)) << collector_->Errors();
  Publish(0, 3);
  Publish(1, 2);
  ASSERT_TRUE(pump_.RunUntil([&] { return Acknowledged().size() == 3 && Acknowledged()[Id(1)] == 2; }, 10s)) << AcknowledgedLine();
  EXPECT_EQ(collector_->Stop(), 0);
  std::ifstream in(out);
  std::vector<std::string> ids;
  for (std::string line; std::getline(in, line);) ids.push_back(FieldId(line).value_or("no field: " + line));
  EXPECT_EQ(ids, Ids(0, 3));
}

// A field topic whose last level is "ack" is a field like any other; only the acknowledgements'
// own tree is not.
TEST_F(CollectorTest, AFieldTopicEndingInAckIsStoredAndTheAcknowledgementTreeIsNot) {
  StartCollector();
  ASSERT_TRUE(collector_->ErrorsContain("subscribed", 5s)) << collector_->Errors();
  ASSERT_TRUE(publisher_->Publish("scans/till-3/ack", Message(1), NextPacketId()));
  ASSERT_TRUE(WaitForStored(1)) << collector_->Errors();
  EXPECT_EQ(Stored(), Ids(1, 2));
  EXPECT_EQ(collector_->Stop(), 0);
  collector_ = std::make_unique<CollectorProcess>(std::vector<std::string>{"mqtt://127.0.0.1:" + std::to_string(broker_->port()) + "/#", file_});
  ASSERT_TRUE(collector_->ErrorsContain("subscribed", 5s)) << collector_->Errors();
  ASSERT_TRUE(publisher_->Publish("scanpipe-ack/s1", Id(5) + "\n", NextPacketId()));
  Publish(2, 3);
  ASSERT_TRUE(WaitForStored(2)) << collector_->Errors();
  pump_.RunFor(300ms);
  EXPECT_EQ(Stored(), Ids(1, 3));
  EXPECT_EQ(collector_->Errors().find("no field"), std::string::npos) << collector_->Errors();
}

// A broker that never takes the collector's acknowledgements: past a bound they are no longer
// queued (their publishers send those fields again), with a line, and the collector stays
// responsive: every field is still stored and PUBACKed, and SIGTERM ends it at once.
TEST(CollectorScripted, ABrokerThatNeverTakesTheAcknowledgementsBoundsThemAndTheCollectorGoesOn) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  std::string pattern = (std::filesystem::temp_directory_path() / "scanpipe-collector-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  CollectorProcess collector({"mqtt://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/scans/#", (folder / "f").string()});
  pollfd waiting{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 10'000), 1) << collector.Errors();
  const int broker = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  mqtt::FrameReader reader(1 << 20);
  std::vector<mqtt::Frame> frames;
  // The next packet from the collector, within a bound.
  auto next = [&]() -> std::optional<mqtt::Frame> {
    while (frames.empty()) {
      pollfd readable{broker, POLLIN, 0};
      if (::poll(&readable, 1, 10'000) != 1) return std::nullopt;
      char chunk[4096];
      const ssize_t count = ::read(broker, chunk, sizeof chunk);
      if (count <= 0 || reader.Take(std::string_view(chunk, static_cast<std::size_t>(count)), frames)) return std::nullopt;
    }
    mqtt::Frame frame = frames.front();
    frames.erase(frames.begin());
    return frame;
  };
  auto send = [&](const std::string& bytes) { ASSERT_EQ(::write(broker, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); };
  ASSERT_EQ(next()->type, mqtt::PacketType::kConnect);
  send(std::string("\x20\x02\x00\x00", 4));
  const std::optional<mqtt::Frame> subscribe = next();
  ASSERT_EQ(subscribe->type, mqtt::PacketType::kSubscribe);
  send(std::string("\x90\x03", 2) + subscribe->body.substr(0, 2) + "\x01");
  int acknowledgements = 0;
  const int fields = 1100;
  for (int n = 1; n <= fields; ++n) {
    const auto packetId = static_cast<std::uint16_t>(n);
    send(mqtt::EncodePublish({"scans/till-3/COM1", Message(n), 1, false, false, packetId}));
    bool pubacked = false;
    while (!pubacked) {
      const std::optional<mqtt::Frame> frame = next();
      ASSERT_TRUE(frame) << "round " << n << ": " << collector.Errors();
      if (frame->type == mqtt::PacketType::kPublish) ++acknowledgements;  // never PUBACKed
      pubacked = mqtt::ParsePuback(*frame) == packetId;
    }
  }
  EXPECT_LE(acknowledgements, 1024 + 2) << "the announcements and the bound";
  EXPECT_NE(collector.Errors().find("acknowledgements: ids on scanpipe-ack/s1 not acknowledged now"), std::string::npos)
      << collector.Errors();
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(collector.Stop(5s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 3s);
  std::ifstream stored(folder / "f");
  EXPECT_EQ(std::count(std::istreambuf_iterator<char>(stored), std::istreambuf_iterator<char>(), '\n'), fields);
  ::close(broker);
  ::close(listener);
  std::filesystem::remove_all(folder);
}

// A password file written on Windows ends in CR LF: the password is the line without them. The
// collector holding it is not dumpable, so no core file shows it.
TEST(CollectorPassword, ACrLfPasswordFileLetsItInAndTheRunIsNotDumpable) {
  REQUIRE_SERVER(MosquittoBroker::Available(), "mosquitto");
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace";
  MosquittoBroker broker(MosquittoBroker::Options{.anonymous = false});
  std::string pattern = (std::filesystem::temp_directory_path() / "scanpipe-collector-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  std::ofstream(folder / "pw") << "s3cret\r\n";
  const std::string trace = (folder / "trace").string();
  CollectorProcess collector(
      {"--password-file", (folder / "pw").string(), "mqtt://till@127.0.0.1:" + std::to_string(broker.port()) + "/scans/#",
       (folder / "fields").string()},
      {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"}, {"/usr/bin/strace", "-f", "-qq", "-e", "trace=prctl", "-o", trace});
  EXPECT_TRUE(collector.ErrorsContain("subscribed", 10s)) << collector.Errors();
  std::ifstream in(trace);
  const std::string calls((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(calls.find("PR_SET_DUMPABLE, 0") != std::string::npos ||
              calls.find("PR_SET_DUMPABLE, SUID_DUMP_DISABLE") != std::string::npos)
      << calls;
  std::istringstream first(calls);
  pid_t traced = 0;
  first >> traced;
  ASSERT_GT(traced, 0);
  ::kill(traced, SIGTERM);  // strace takes a SIGTERM as a cue to let go
  EXPECT_EQ(collector.WaitForExit(10s), 0);
  std::filesystem::remove_all(folder);
}

// A round whose sync fails leaves no line of it in FILE: a line that stayed would be taken for a
// stored field at the next start, and the broker's re-send for a duplicate.
TEST_F(CollectorTest, ARoundThatCouldNotBeSyncedLeavesFileAsItWas) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace";
  std::ofstream(file_) << Message(0) << "\n" << Message(1) << "\n";
  const auto before = std::filesystem::file_size(file_);
  // An existing FILE whole to its last line: the round's fsync is the run's first.
  collector_ = std::make_unique<CollectorProcess>(
      std::vector<std::string>{"mqtt://127.0.0.1:" + std::to_string(broker_->port()) + "/scans/#", file_},
      std::vector<std::string>{"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"},
      std::vector<std::string>{"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                               "inject=fsync:error=EIO:when=1"});
  ASSERT_TRUE(collector_->ErrorsContain("subscribed", 10s)) << collector_->Errors();
  Publish(2, 3);
  ASSERT_TRUE(pump_.RunUntil([&] { return publisher_->Unacknowledged() == 0; }, 5s));
  EXPECT_EQ(collector_->WaitForExit(10s), 3) << collector_->Errors();
  EXPECT_NE(collector_->Errors().find("cannot store the fields received"), std::string::npos) << collector_->Errors();
  EXPECT_EQ(std::filesystem::file_size(file_), before);
  EXPECT_EQ(Stored(), Ids(0, 2));
}

TEST(CollectorStart, UsageAndStartUpFailuresHaveTheirStatusAndCause) {
  std::string pattern = (std::filesystem::temp_directory_path() / "scanpipe-collector-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  const std::string url = "mqtt://127.0.0.1:1/scans/#";
  const std::string held = (folder / "held").string();
  CollectorProcess holder({url, held});
  ASSERT_TRUE(holder.ErrorsContain("127.0.0.1:1", 5s)) << holder.Errors();  // it has the file, and tries
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    int status;
    const char* cause;
  };
  const Case cases[] = {
      {{}, {}, 2, "usage: scanpipe-collect"},
      {{"mqtt://b/t"}, {}, 2, "URL and the file"},
      {{url, (folder / "none" / "f").string()}, {}, 1, "No such file"},
      {{url, held}, {}, 1, "another collector"},
      {{"--password-file", (folder / "none").string(), "mqtt://ann@b/t", "f"}, {}, 1, "cannot read a password"},
      {{"--cafile", (folder / "none.pem").string(), "mqtts://b/t", (folder / "f").string()}, {}, 1, "none.pem"},
  };
  for (const Case& c : cases) {
    CollectorProcess run(c.arguments, c.environment);
    EXPECT_EQ(run.WaitForExit(5s), c.status) << (c.arguments.empty() ? "" : c.arguments[0]);
    EXPECT_NE(run.Errors().find(c.cause), std::string::npos) << run.Errors();
  }
  EXPECT_EQ(holder.Stop(), 0);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace scanpipe::host
