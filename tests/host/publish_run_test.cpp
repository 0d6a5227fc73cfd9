// The real binary publishing to a real Mosquitto through its spool: whatever happens to the
// broker or the connection (away at the start, stopped, killed, the network cut) and to the
// publisher (killed and started again), every spooled id arrives, duplicates only by id, in
// order; a one-field run ends 0 once acknowledged and 3 when the field stays spooled; a full
// spool is 61; and what the broker's own queue bound loses with a collector off line.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/support/busy_cores.h"
#include "tests/host/support/capture_fixture.h"
#include "tests/host/support/child_process.h"
#include "tests/host/support/collector_process.h"
#include "tests/host/support/cuttable_proxy.h"
#include "tests/host/support/field_collector.h"
#include "tests/host/support/free_loopback_port.h"
#include "tests/host/support/loopback_server_process.h"
#include "tests/host/support/mosquitto_broker.h"

namespace scanpipe::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTopic = "scans/COM1";
constexpr std::chrono::milliseconds kArrivals{30'000};  // a broker's restart and the publisher's back-off in it

// Fields `first` to `last`, each ended by `end`: CR as the device sends them, CR LF as written.
std::string Fields(const char* prefix, int first, int last, const char* end = "\r") {
  std::string fields;
  char number[16];
  for (int n = first; n <= last; ++n) {
    std::snprintf(number, sizeof number, "%05d", n);
    fields.append(prefix).append(number).append(end);
  }
  return fields;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The fields in the order of their ids' first arrival.
std::vector<std::string> FirstFields(const FieldCollector& collector) {
  std::vector<std::string> fields;
  std::vector<bool> seen;
  for (const CollectedField& arrived : collector.arrivals()) {
    if (arrived.seq >= seen.size()) seen.resize(arrived.seq + 1);
    if (seen[arrived.seq]) continue;
    seen[arrived.seq] = true;
    fields.push_back(arrived.field);
  }
  return fields;
}

// Every id of the spool once after de-duplication, in order; a duplicate only ever carries an id
// already seen with the same field.
void ExpectEverySeqOnceInOrder(const FieldCollector& collector, std::uint64_t count) {
  const std::vector<std::uint64_t> first = collector.FirstArrivals();
  const std::vector<std::uint64_t> expected = Seqs(1, count);
  const auto [got, wanted] = std::mismatch(first.begin(), first.end(), expected.begin(), expected.end());
  EXPECT_TRUE(got == first.end() && wanted == expected.end())
      << first.size() << " distinct of " << count << "; first difference at " << (got - first.begin()) << ": seq "
      << (got == first.end() ? 0 : *got) << " where " << (wanted == expected.end() ? 0 : *wanted) << " was due";
  std::map<std::uint64_t, std::string> fieldOf;
  for (const CollectedField& arrived : collector.arrivals()) {
    const auto [at, fresh] = fieldOf.emplace(arrived.seq, arrived.field);
    EXPECT_EQ(at->second, arrived.field) << "seq " << arrived.seq << " arrived with another field";
    EXPECT_EQ(arrived.id.substr(arrived.id.rfind('/') + 1), std::to_string(arrived.seq));
  }
}

class PublishRunTest : public CaptureFixture {
 protected:
  void SetUp() override {
    CaptureFixture::SetUp();
    REQUIRE_SERVER(MosquittoBroker::Available(), "mosquitto (Debian package mosquitto)");
    spool_ = (folder_ / "spool").string();
  }

  static std::string Url(std::uint16_t port, const char* query = "") {
    return "mqtt://127.0.0.1:" + std::to_string(port) + "/" + kTopic + query;
  }
  ScanpipeRun Publishing(const std::string& url, std::vector<std::string> more, const char* command = "COM1,SCAN.TXT") {
    std::vector<std::string> arguments = {"--publish", url, "--spool", spool_};
    arguments.insert(arguments.end(), more.begin(), more.end());
    arguments.push_back(command);
    return RunWith(arguments);
  }
  std::optional<int> Flush(const std::string& url) {
    ScanpipeProcess run(RunWith({"--publish", url, "--spool", spool_, "--flush"}));
    return run.WaitForExit(kArrivals);
  }
  bool WaitUntilSaid(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + kArrivals;
    while (errors().find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    return errors().find(text) != std::string::npos;
  }

  bool SpoolHoldsARecord() const {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(spool_, ignored)) {
      if (entry.path().extension() == ".seg" && entry.file_size(ignored) > 0) return true;
    }
    return false;
  }

  std::string spool_;
};

// ---- mid-stream: the broker and the connection ------------------------------------------------

enum class Event { kNone, kAwayAtStart, kStopped, kKilled, kCut };

struct MidStreamCase {
  const char* name;
  Event event;
  bool endToEnd;
  bool persistent;                    // the broker keeps its queues over a restart
  std::vector<std::string> settings;  // more broker configuration
  int rounds = 1;
  bool loaded = false;
};

void PrintTo(const MidStreamCase& c, std::ostream* out) { *out << c.name; }

class PublishMidStreamTest : public PublishRunTest, public ::testing::WithParamInterface<MidStreamCase> {
 protected:
  void OneRound(int round) {
    const MidStreamCase& c = GetParam();
    SCOPED_TRACE("round " + std::to_string(round));
    MosquittoBroker::Options options;
    options.persistence = c.persistent;
    options.settings = c.settings;
    MosquittoBroker broker(options);
    CuttableProxy proxy(broker.port());
    FieldCollector collector(broker.port(), kTopic, c.endToEnd ? FieldCollector::AckPayload(IdLines) : nullptr);
    ASSERT_TRUE(collector.Online(kPromptly));
    if (c.event == Event::kAwayAtStart) broker.Stop();

    std::filesystem::remove_all(spool_);
    std::filesystem::remove(folder_ / "SCAN.TXT");
    ScanpipeProcess run(Publishing(Url(proxy.port(), c.endToEnd ? "?ack=end-to-end" : ""), {"-n", "0"}));
    ASSERT_TRUE(Ready(run));
    const std::string before = Fields("A", 1, 150);
    device_.Write(before);
    switch (c.event) {
      case Event::kNone: break;
      case Event::kAwayAtStart: break;
      case Event::kStopped: broker.Stop(); break;
      case Event::kKilled: broker.Kill(); break;
      case Event::kCut:
        // A cut before the run's connection is through the proxy would cut nothing.
        ASSERT_TRUE(collector.RunUntilDistinct(1, kArrivals)) << errors();
        proxy.Cut();
        break;
    }
    // A broker away holds up nothing: the fields go on reaching the destination meanwhile.
    const std::string after = Fields("B", 1, 150);
    device_.Write(after.substr(0, after.size() / 2));
    if (c.event == Event::kCut) {
      ASSERT_TRUE(collector.RunUntil([&] { return proxy.accepted() >= 2; }, kArrivals)) << errors();
      proxy.Cut();
    }
    device_.Write(after.substr(after.size() / 2));
    ASSERT_TRUE(WaitUntilFileHolds(Fields("A", 1, 150, "\r\n") + Fields("B", 1, 150, "\r\n"))) << errors();
    if (c.event == Event::kAwayAtStart || c.event == Event::kStopped || c.event == Event::kKilled) {
      EXPECT_TRUE(WaitUntilSaid("; fields wait in the spool")) << errors();
      broker.Start();
    }
    EXPECT_TRUE(collector.RunUntilDistinct(300, kArrivals)) << collector.Distinct() << " of 300\n" << errors();
    collector.RunFor(300ms);  // late duplicates too
    if (c.persistent) {
      ExpectEverySeqOnceInOrder(collector, 300);
      EXPECT_EQ(FirstFields(collector), Lines(File()));
    } else {
      // A broker that forgot the collector's subscription drops what comes before it is made
      // again: those go again later, after fields that came behind them. Every one arrives; the
      // seq gives the order back.
      std::vector<std::uint64_t> seqs = collector.FirstArrivals();
      std::sort(seqs.begin(), seqs.end());
      EXPECT_EQ(seqs, Seqs(1, 300));
    }
    if (c.event != Event::kNone) {
      EXPECT_TRUE(WaitUntilSaid(": is back")) << errors();
    }
    EXPECT_EQ(errors().find("s3cret"), std::string::npos);
    // Stopped, it ends at once: 0, or 3 while the last acknowledgements are still on their way.
    run.Signal(SIGTERM);
    const std::optional<int> status = run.WaitForExit();
    EXPECT_TRUE(status == 0 || status == 3) << errors();
    // Everything retired: a flush finds nothing left to send.
    EXPECT_EQ(Flush(Url(broker.port(), c.endToEnd ? "?ack=end-to-end" : "")), 0);
  }
};

TEST_P(PublishMidStreamTest, EverySpooledIdArrivesInOrder) {
  std::optional<BusyCores> load;
  if (GetParam().loaded) load.emplace();
  for (int round = 1; round <= GetParam().rounds && !HasFatalFailure(); ++round) OneRound(round);
}

const std::vector<std::string> kSavedOnEveryChange = {"autosave_on_changes true", "autosave_interval 1"};

INSTANTIATE_TEST_SUITE_P(
    Broker, PublishMidStreamTest,
    ::testing::Values(MidStreamCase{"BrokerUp", Event::kNone, false, true, {}},
                      MidStreamCase{"BrokerAwayAtTheStart", Event::kAwayAtStart, false, true, {}},
                      MidStreamCase{"BrokerStopped", Event::kStopped, false, true, {}},
                      // What the manual promises: persistence written on every change keeps what it acknowledged.
                      MidStreamCase{"BrokerKilledSavingEveryChange", Event::kKilled, false, true, kSavedOnEveryChange},
                      // Mosquitto's defaults lose what it acknowledged; end to end the re-sends close that.
                      MidStreamCase{"BrokerKilledDefaultsEndToEnd", Event::kKilled, true, false, {}},
                      MidStreamCase{"BrokerStoppedEndToEnd", Event::kStopped, true, true, {}},
                      MidStreamCase{"ConnectionCut", Event::kCut, false, true, {}},
                      MidStreamCase{"ConnectionCutEndToEnd", Event::kCut, true, true, {}},
                      MidStreamCase{"BrokerKilledUnderLoad", Event::kKilled, true, false, {}, 3, true},
                      MidStreamCase{"ConnectionCutUnderLoad", Event::kCut, false, true, {}, 3, true}),
    [](const ::testing::TestParamInfo<MidStreamCase>& info) { return std::string(info.param.name); });

// ---- one field, and --flush ---------------------------------------------------------------

struct OneFieldCase {
  const char* name;
  bool brokerUp;
  std::vector<std::string> more;  // options
  int status;
  const char* said;  // on standard error; "" for nothing, all of it when it ends in a LF
};

void PrintTo(const OneFieldCase& c, std::ostream* out) { *out << c.name; }

class PublishOneFieldTest : public PublishRunTest, public ::testing::WithParamInterface<OneFieldCase> {};

TEST_P(PublishOneFieldTest, EndsOnceAcknowledgedOrSaysItStaysSpooled) {
  const OneFieldCase& c = GetParam();
  MosquittoBroker broker;
  FieldCollector collector(broker.port(), kTopic);
  ASSERT_TRUE(collector.Online(kPromptly));
  if (!c.brokerUp) broker.Stop();
  ScanpipeProcess run(Publishing(Url(broker.port()), c.more));
  ASSERT_TRUE(Ready(run));
  device_.Write("4006381333931\r");
  EXPECT_EQ(run.WaitForExit(), c.status) << errors();
  EXPECT_EQ(File(), "4006381333931\r\n");
  if (*c.said == '\0' || std::string(c.said).ends_with('\n')) EXPECT_EQ(errors(), c.said);
  else EXPECT_NE(errors().find(c.said), std::string::npos) << errors();
  // Spooled, the field is the next run's: a flush delivers it, and a second finds nothing.
  if (!c.brokerUp) broker.Start();
  EXPECT_EQ(Flush(Url(broker.port())), 0);
  ASSERT_TRUE(collector.RunUntilDistinct(1, kArrivals));
  EXPECT_EQ(collector.FirstArrivals(), Seqs(1, 1));
  EXPECT_EQ(collector.arrivals()[0].field, "4006381333931");
  const std::size_t arrived = collector.arrivals().size();
  EXPECT_EQ(Flush(Url(broker.port())), 0);
  collector.RunFor(200ms);
  EXPECT_EQ(collector.arrivals().size(), arrived);
}

INSTANTIATE_TEST_SUITE_P(
    Run, PublishOneFieldTest,
    ::testing::Values(
        OneFieldCase{"BrokerUp", true, {}, 0,
                     "scanpipe: acknowledgement: the broker's (ack=auto; no collector has announced itself yet): a field "
                     "leaves the spool once the broker has it, and a broker that loses messages loses it\n"},
        OneFieldCase{"BrokerAway", false, {"--timeout", "1"}, 3,
                     "1 field waits in the spool", },
        OneFieldCase{"BrokerAwayDefaultBound", false, {}, 3, "not acknowledged within 5000 ms; the next run on it sends it"}),
    [](const ::testing::TestParamInfo<OneFieldCase>& info) { return std::string(info.param.name); });

TEST_F(PublishRunTest, AStopDuringTheWaitEndsAtOnceAndTheFieldStaysSpooled) {
  MosquittoBroker broker;
  broker.Stop();
  ScanpipeProcess run(Publishing(Url(broker.port()), {"--timeout", "60"}));
  ASSERT_TRUE(Ready(run));
  device_.Write("F1\r");
  // In the wait: the field is in a segment of the spool, and the broker was found away.
  ASSERT_TRUE(WaitUntilSaid("fields wait in the spool"));
  const auto deadline = std::chrono::steady_clock::now() + kPromptly;
  while (!SpoolHoldsARecord() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(SpoolHoldsARecord());
  std::this_thread::sleep_for(50ms);
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(2000ms), 128 + SIGTERM);
  broker.Start();
  FieldCollector collector(broker.port(), kTopic);
  ASSERT_TRUE(collector.Online(kPromptly));
  EXPECT_EQ(Flush(Url(broker.port())), 0);
  ASSERT_TRUE(collector.RunUntilDistinct(1, kArrivals));
  EXPECT_EQ(collector.arrivals()[0].field, "F1");
}

TEST_F(PublishRunTest, AStoppedCaptureEndsAtOnceWith3WhatIsNotAcknowledged) {
  MosquittoBroker broker;
  broker.Stop();
  ScanpipeProcess run(Publishing(Url(broker.port()), {"-n", "0", "--timeout", "60"}));
  ASSERT_TRUE(Ready(run));
  device_.Write("F1\r");
  ASSERT_TRUE(WaitUntilFileHolds("F1\r\n"));
  ASSERT_TRUE(WaitUntilSaid("fields wait in the spool"));
  const auto deadline = std::chrono::steady_clock::now() + kPromptly;
  while (!SpoolHoldsARecord() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);
  // Stopped, it does not wait out --timeout for the broker.
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(), 3) << errors();
  EXPECT_NE(errors().find("1 field waits in the spool " + spool_ + ", not acknowledged when the run was stopped"),
            std::string::npos)
      << errors();
}

TEST_F(PublishRunTest, FlushWithTheBrokerAwayEndsWith3) {
  ASSERT_EQ(std::system(("'" SCANPIPE_SPOOL_APPENDER_BINARY "' '" + spool_ + "' a b >/dev/null").c_str()), 0);
  const std::uint16_t nobody = FreeLoopbackPort();
  ScanpipeProcess run(RunWith({"--publish", Url(nobody), "--spool", spool_, "--flush", "--timeout", "0.5"}));
  EXPECT_EQ(run.WaitForExit(), 3);
  EXPECT_NE(errors().find("2 fields wait in the spool " + spool_ + ", not acknowledged within 500 ms"), std::string::npos)
      << errors();
}

// ack=auto, the default: the broker's PUBACK until a collector announces itself, then end to
// end, and for good: a broker that forgot the announcement in a restart does not make the
// spool's next run lossy again.
TEST_F(PublishRunTest, AutoIsEndToEndOnceACollectorAnnouncedItselfAndStaysSo) {
  MosquittoBroker broker(MosquittoBroker::Options{.persistence = false});
  const std::string collected = (folder_ / "collected.jsonl").string();
  const std::string filter = "mqtt://127.0.0.1:" + std::to_string(broker.port()) + "/scans/#";
  {
    ScanpipeProcess run(Publishing(Url(broker.port()), {"--timeout", "2"}));
    ASSERT_TRUE(Ready(run));
    device_.Write("F1\r");
    EXPECT_EQ(run.WaitForExit(), 0) << errors();  // retired by the PUBACK: no collector anywhere
    EXPECT_NE(errors().find("acknowledgement: the broker's (ack=auto"), std::string::npos) << errors();
  }
  {
    auto collector = std::make_unique<testing::CollectorProcess>(std::vector<std::string>{filter, collected});
    ASSERT_TRUE(collector->ErrorsContain("subscribed", kPromptly)) << collector->Errors();
    // A spool of its own, whose session never subscribed before: only the retained announcement
    // tells it of the collector.
    spool_ = (folder_ / "spool2").string();
    ScanpipeProcess run(Publishing(Url(broker.port()), {"--timeout", "5"}));
    ASSERT_TRUE(Ready(run));
    device_.Write("F2\r");
    EXPECT_EQ(run.WaitForExit(kArrivals), 0) << errors();
    EXPECT_NE(errors().find("a collector stores scans/#: from now on a field leaves the spool only once it is in the "
                            "collector's file"),
              std::string::npos)
        << errors();
    EXPECT_NE(Contents(collected).find("\"field\":\"F2\""), std::string::npos) << Contents(collected);
    EXPECT_EQ(collector->Stop(), 0);
  }
  broker.Kill();  // nothing kept: the announcement is gone with it
  broker.Start();
  {
    ScanpipeProcess run(Publishing(Url(broker.port()), {"--timeout", "1"}));
    ASSERT_TRUE(Ready(run));
    device_.Write("F3\r");
    EXPECT_EQ(run.WaitForExit(kArrivals), 3) << errors();  // the broker has it, the collector not
    EXPECT_NE(errors().find("acknowledgement: end to end (ack=auto; this spool has seen a collector)"), std::string::npos)
        << errors();
  }
  testing::CollectorProcess collector({filter, collected});
  ASSERT_TRUE(collector.ErrorsContain("subscribed", kPromptly)) << collector.Errors();
  EXPECT_EQ(Flush(Url(broker.port())), 0) << errors();
  EXPECT_NE(Contents(collected).find("\"field\":\"F3\""), std::string::npos) << Contents(collected);
  EXPECT_EQ(collector.Stop(), 0);
}

// What a UTF-8 device sends arrives as its characters by default, or as --charset reads it; raw,
// the payload is the field's bytes.
TEST_F(PublishRunTest, TheFieldArrivesInTheCharsetOrRaw) {
  MosquittoBroker broker;
  struct Case {
    const char* name;
    std::vector<std::string> more;
    std::string arrived;  // the field in the message, or the whole payload for raw
  };
  const Case cases[] = {
      {"by default", {}, "caf\xC3\xA9"},
      {"code page 437", {"--charset", "cp437"}, "caf\u251c\u2310"},
      {"raw", {"--publish-format", "raw"}, "not a field message: caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    FieldCollector collector(broker.port(), kTopic, nullptr, std::string("collector-") + c.name[0]);
    ASSERT_TRUE(collector.Online(kPromptly)) << c.name;
    std::vector<std::string> more = c.more;
    more.insert(more.end(), {"--timeout", "5"});
    ScanpipeProcess run(Publishing(Url(broker.port(), "?ack=broker"), more));
    ASSERT_TRUE(Ready(run)) << c.name;
    device_.Write("caf\xC3\xA9\r");
    EXPECT_EQ(run.WaitForExit(kArrivals), 0) << c.name << ": " << errors();
    ASSERT_TRUE(collector.RunUntil([&] { return !collector.arrivals().empty(); }, kArrivals)) << c.name;
    const CollectedField& arrived = collector.arrivals().front();
    EXPECT_EQ(c.more.empty() || c.more[0] != "--publish-format" ? arrived.field : arrived.id, c.arrived) << c.name;
  }
}

// Fields that came together go to the broker together: the publishes made ready in one turn
// leave in one send, not one each.
TEST_F(PublishRunTest, FieldsThatCameTogetherLeaveInFewSends) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace";
  MosquittoBroker broker;
  FieldCollector collector(broker.port(), kTopic);
  ASSERT_TRUE(collector.Online(kPromptly));
  const std::string trace = (folder_ / "trace").string();
  ScanpipeRun how = Publishing(Url(broker.port(), "?ack=broker"), {"-n", "0"});
  how.environment["ASAN_OPTIONS"] = "detect_leaks=0";
  how.wrapper = {"/usr/bin/strace", "-f", "-qq", "-xx", "-e", "trace=sendto,sendmsg,write,writev", "-o", trace};
  ScanpipeProcess run(how);
  ASSERT_TRUE(Ready(run));
  ASSERT_TRUE(collector.RunUntil([&] { return Contents(trace).find("\\x10") != std::string::npos; }, kPromptly));
  collector.RunFor(300ms);  // the CONNECT and SUBSCRIBE are out of the way
  const std::size_t before = Contents(trace).size();
  device_.Write(Fields("F", 1, 60));
  ASSERT_TRUE(collector.RunUntilDistinct(60, kArrivals)) << collector.Distinct() << "\n" << errors();
  // strace takes a SIGTERM as a cue to let go: the run is stopped by its own pid.
  pid_t traced = 0;
  std::istringstream(Contents(trace)) >> traced;
  ASSERT_GT(traced, 0);
  ::kill(traced, SIGTERM);
  EXPECT_TRUE(run.WaitForExit(kPromptly));
  std::istringstream calls(Contents(trace).substr(before));
  int sends = 0;
  for (std::string line; std::getline(calls, line);) {
    // A send to the broker that begins with a PUBLISH at QoS 1 (0x32).
    if ((line.find("sendto(") != std::string::npos || line.find("write(") != std::string::npos) &&
        line.find(", \"\\x32") != std::string::npos) {
      ++sends;
    }
  }
  EXPECT_GE(sends, 1);
  EXPECT_LE(sends, 20) << "60 fields in one burst took " << sends << " sends";
}

// A broker's name with two addresses, the first refusing (IPv6 first, the broker on IPv4 only,
// as localhost often is): the next address is tried, and the field delivered. The name is the
// run's own, in an /etc/hosts of its mount namespace.
TEST_F(PublishRunTest, ANameWhoseFirstAddressRefusesIsReachedAtItsNext) {
  const std::string hosts = (folder_ / "hosts").string();
  std::ofstream(hosts) << "::1 twohomes\n127.0.0.1 twohomes\n";
  const std::vector<std::string> ownHosts = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                                             "mount --bind '" + hosts + "' /etc/hosts && exec \"$@\"", "sh"};
  if (std::system(("/usr/bin/unshare -m /bin/sh -c \"mount --bind '" + hosts + "' /etc/hosts && getent ahosts twohomes | head -1 | grep -q '^::1 '\"").c_str()) != 0) {
    GTEST_SKIP() << "no mount namespace with its own /etc/hosts here (root only), or ::1 does not come first";
  }
  ASSERT_EQ(std::system(("'" SCANPIPE_SPOOL_APPENDER_BINARY "' '" + spool_ + "' a >/dev/null").c_str()), 0);
  MosquittoBroker broker;  // on 127.0.0.1 only
  ScanpipeRun how = RunWith({"--publish", "mqtt://twohomes:" + std::to_string(broker.port()) + "/" + kTopic, "--spool", spool_,
                             "--flush", "--timeout", "5"});
  how.wrapper = ownHosts;
  ScanpipeProcess run(how);
  EXPECT_EQ(run.WaitForExit(kArrivals), 0) << errors();
}

// A run that holds a broker password makes itself not dumpable, so no core file holds it; one
// without a password stays as it was.
TEST_F(PublishRunTest, ARunGivenAPasswordIsNotDumpable) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace";
  const std::uint16_t nobody = FreeLoopbackPort();
  const std::string url = "mqtt://ann@127.0.0.1:" + std::to_string(nobody) + "/" + kTopic;
  std::ofstream(folder_ / "pw") << "s3cret\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> more;
    std::map<std::string, std::string> environment;
    bool dumpable;
  };
  const Case cases[] = {
      {"from the environment", {}, {{"SCANPIPE_MQTT_PASSWORD", "s3cret"}}, false},
      {"from a file", {"--password-file", (folder_ / "pw").string()}, {}, false},
      {"none", {}, {}, true},
  };
  for (const Case& c : cases) {
    const std::string trace = (folder_ / "trace").string();
    std::vector<std::string> arguments = {"--publish", url, "--spool", spool_, "--flush", "--timeout", "0.2"};
    arguments.insert(arguments.end(), c.more.begin(), c.more.end());
    ScanpipeRun how = RunWith(arguments);
    how.environment.insert(c.environment.begin(), c.environment.end());
    how.environment["ASAN_OPTIONS"] = "detect_leaks=0";
    how.wrapper = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=prctl", "-o", trace};
    ScanpipeProcess run(how);
    ASSERT_TRUE(run.WaitForExit(kPromptly)) << c.name;
    const std::string calls = Contents(trace);
    // strace names the 0 as SUID_DUMP_DISABLE where it knows the constant.
    const bool disabled = calls.find("PR_SET_DUMPABLE, 0") != std::string::npos ||
                          calls.find("PR_SET_DUMPABLE, SUID_DUMP_DISABLE") != std::string::npos;
    EXPECT_EQ(disabled, !c.dumpable) << c.name << ": " << calls;
  }
}

TEST_F(PublishRunTest, APreviousRunsFieldsGoFirstAndNewOnesQueueBehindThem) {
  // The collector is read only once the run is going: Mosquitto's queue of 1,000 for a client
  // would drop what a busy machine's run hands it before that, under the broker's acknowledgement.
  MosquittoBroker broker({.settings = {"max_queued_messages 0"}});
  FieldCollector collector(broker.port(), kTopic);
  ASSERT_TRUE(collector.Online(kPromptly));
  // More than the run hands the broker at once, so that it reads the rest from the spool as the
  // new fields come.
  std::string command = "'" SCANPIPE_SPOOL_APPENDER_BINARY "' '" + spool_ + "'";
  for (int n = 1; n <= 1000; ++n) command += " old" + std::to_string(n);
  ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0);
  ScanpipeProcess run(Publishing(Url(broker.port()), {"-n", "0"}));
  ASSERT_TRUE(Ready(run));
  for (int n = 1; n <= 200; n += 10) device_.Write(Fields("new", n, n + 9));
  ASSERT_TRUE(collector.RunUntilDistinct(1200, kArrivals)) << collector.Distinct() << " of 1200\n" << errors();
  ExpectEverySeqOnceInOrder(collector, 1200);
  const std::vector<std::string> fields = FirstFields(collector);
  EXPECT_EQ(fields[999], "old1000");
  EXPECT_EQ(fields[1000], "new00001");
  // MQTT 3.1.1 obliges a broker to take client ids of up to 23 bytes, and no more.
  const std::string log = broker.Log();
  const std::size_t named = log.find(" as scanpipe-");
  ASSERT_NE(named, std::string::npos) << log;
  const std::size_t start = named + 4;
  EXPECT_LE(log.find(' ', start) - start, 23u) << log.substr(named, 60);
}

// ---- end to end: only the collector's ids retire ----------------------------------------------

struct AckCase {
  const char* name;
  std::function<std::string(const std::vector<CollectedField>&)> payload;
  int status;
};

void PrintTo(const AckCase& c, std::ostream* out) { *out << c.name; }

class PublishEndToEndTest : public PublishRunTest, public ::testing::WithParamInterface<AckCase> {};

TEST_P(PublishEndToEndTest, RetiresOnlyTheIdsTheCollectorNames) {
  MosquittoBroker broker;
  FieldCollector collector(broker.port(), kTopic, GetParam().payload);
  ASSERT_TRUE(collector.Online(kPromptly));
  ScanpipeProcess run(Publishing(Url(broker.port(), "?ack=end-to-end"), {"--timeout", "1"}));
  ASSERT_TRUE(Ready(run));
  device_.Write("F1\r");
  while (!run.HasExited()) collector.RunFor(20ms);
  EXPECT_EQ(run.WaitForExit(), GetParam().status) << errors();
  ASSERT_EQ(collector.FirstArrivals(), Seqs(1, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Ack, PublishEndToEndTest,
    ::testing::Values(
        AckCase{"Ids", IdLines, 0},
        AckCase{"AmongOthers", [](const auto& taken) { return "not/ours/1\n" + IdLines(taken) + "x\n"; }, 0},
        AckCase{"None", [](const auto&) { return std::string(); }, 3},
        AckCase{"WithoutItsLineFeed", [](const auto& taken) { return taken[0].id; }, 3},
        AckCase{"ItsIdWithMoreAfterIt", [](const auto& taken) { return taken[0].id + "x\n"; }, 3},
        AckCase{"AnotherSpoolsId",
                [](const auto& taken) {
                  std::string id = taken[0].id;
                  id[id.rfind('/') - 1] ^= 1;
                  return id + "\n";
                },
                3},
        // The spool and the seq name the entry, whatever host and port the id was given under.
        AckCase{"ItsEntryUnderAnotherPort",
                [](const auto& taken) {
                  std::string id = taken[0].id;
                  id.replace(id.find("/COM1/"), 6, "/COM2/");
                  return id + "\n";
                },
                0}),
    [](const ::testing::TestParamInfo<AckCase>& info) { return std::string(info.param.name); });

TEST_F(PublishRunTest, EndToEndAMessageTheBrokerDroppedGoesAgainWhileNewerOnesAreNamed) {
  MosquittoBroker broker;
  ScanpipeProcess run(Publishing(Url(broker.port(), "?ack=end-to-end"), {"-n", "0"}));
  ASSERT_TRUE(Ready(run));
  // No one subscribes yet: the broker acknowledges the field and drops it.
  device_.Write("F1\r");
  ASSERT_TRUE(WaitUntilFileHolds("F1\r\n"));
  std::this_thread::sleep_for(500ms);
  FieldCollector collector(broker.port(), kTopic, IdLines);
  ASSERT_TRUE(collector.Online(kPromptly));
  // Newer fields keep coming and are named at once; the first is still sent again.
  bool first = false;
  for (int n = 2; n < 120 && !first; ++n) {
    device_.Write(std::string("F").append(std::to_string(n)).append("\r"));
    collector.RunFor(200ms);
    for (const CollectedField& field : collector.arrivals()) first = first || field.seq == 1;
  }
  EXPECT_TRUE(first) << "the dropped field never went again";
  run.Signal(SIGTERM);
  EXPECT_TRUE(run.WaitForExit().has_value());
}

// ---- the publisher killed, and started again on its spool --------------------------------------

TEST_F(PublishRunTest, KilledAndStartedAgainOnItsSpoolLosesNothingItSpooled) {
  BusyCores load;
  MosquittoBroker broker;
  FieldCollector collector(broker.port(), kTopic);
  ASSERT_TRUE(collector.Online(kPromptly));
  std::vector<std::vector<std::string>> written;
  for (int round = 1; round <= 3 && !HasFatalFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string name = "RUN" + std::to_string(round) + ".TXT";
    ScanpipeProcess run(Publishing(Url(broker.port()), {"-n", "0"}, ("COM1," + name).c_str()));
    ASSERT_TRUE(WaitUntilReady()) << errors();
    // A few fields at a time, as a scanner's bursts come: each group of records is committed at
    // the destination and then spooled; the kill cuts into one.
    for (int n = 1; n <= 100; n += 5) {
      device_.Write(Fields(name.substr(0, 4).c_str(), n, n + 4));
      std::this_thread::sleep_for(2ms);
    }
    run.Signal(SIGKILL);
    run.WaitForExit();
    // A killed run cannot take its exclusive hold off the line, and the slave keeps it while
    // this test holds the master: a plain user's next run would find it in use.
    ::ioctl(device_.slave(), TIOCNXCL);
    written.push_back(Lines(File(name.c_str())));
  }
  // The next run sends what the last one left, before anything of its own.
  EXPECT_EQ(Flush(Url(broker.port())), 0);
  collector.RunFor(500ms);
  const std::vector<std::string> arrived = FirstFields(collector);
  ExpectEverySeqOnceInOrder(collector, arrived.size());
  EXPECT_FALSE(arrived.empty());
  // Each run's records arrive from its first on without a hole, in order: all it spooled. Only
  // the group the kill cut into, written at the destination and not yet committed, is missing.
  std::size_t at = 0;
  for (const std::vector<std::string>& lines : written) {
    std::size_t taken = 0;
    while (at < arrived.size() && taken < lines.size() && arrived[at] == lines[taken]) ++at, ++taken;
  }
  EXPECT_EQ(at, arrived.size()) << "a record arrived out of order or was never written: " << arrived[std::min(at, arrived.size() - 1)];
}

// ---- a full spool -----------------------------------------------------------------------------

TEST_F(PublishRunTest, ASpoolOnAFullDiskIs61AndKeepsWhatItTook) {
  std::filesystem::create_directories(spool_);
  if (::mount("scanpipe-test", spool_.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
    GTEST_SKIP() << "a tmpfs cannot be mounted here (root only)";
  }
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{spool_};
  const std::uint16_t nobody = FreeLoopbackPort();
  ScanpipeProcess run(Publishing(Url(nobody), {"-n", "0"}));
  ASSERT_TRUE(Ready(run));
  const std::string fields = Fields(std::string(120, 'x').c_str(), 1, 2000);
  // A little at a time, each taken before the next: once the run has ended nobody reads the line.
  for (std::size_t at = 0; at < fields.size() && !run.HasExited(); at += 1024) {
    device_.Write(fields.substr(at, 1024));
    int queued = 1;
    while (queued > 0 && !run.HasExited() && ::ioctl(device_.slave(), FIONREAD, &queued) == 0) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(run.WaitForExit(), 61) << errors();
  EXPECT_NE(errors().find("No space left on device"), std::string::npos) << errors();
  const std::vector<std::string> written = Lines(File());
  ASSERT_GT(written.size(), 10u);

  MosquittoBroker broker;
  FieldCollector collector(broker.port(), kTopic);
  ASSERT_TRUE(collector.Online(kPromptly));
  EXPECT_EQ(Flush(Url(broker.port())), 0) << errors();
  collector.RunFor(500ms);
  // Every record before the refused one is in the spool and arrives; the refused one (and those
  // that came with it) ended the run with 61 and never reached the destination either.
  const std::vector<std::string> arrived = FirstFields(collector);
  ExpectEverySeqOnceInOrder(collector, arrived.size());
  EXPECT_EQ(arrived, written);
}

// ---- what the broker's queue bound does to a collector off line --------------------------------

struct QueueCase {
  const char* name;
  std::vector<std::string> settings;
  std::size_t arrives;
};

void PrintTo(const QueueCase& c, std::ostream* out) { *out << c.name; }

class PublishQueueTest : public PublishRunTest, public ::testing::WithParamInterface<QueueCase> {};

TEST_P(PublishQueueTest, ACollectorOffLineGetsWhatTheBrokerQueued) {
  MosquittoBroker::Options options;
  options.settings = GetParam().settings;
  MosquittoBroker broker(options);
  FieldCollector collector(broker.port(), kTopic);
  ASSERT_TRUE(collector.Online(kPromptly));
  collector.Offline();
  std::string command = "'" SCANPIPE_SPOOL_APPENDER_BINARY "' '" + spool_ + "'";
  for (int n = 1; n <= 1500; ++n) command += " f" + std::to_string(n);
  ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0);
  // The broker acknowledged every one: the spool is empty, whatever the collector gets.
  EXPECT_EQ(Flush(Url(broker.port())), 0) << errors();
  ASSERT_TRUE(collector.Online(kPromptly));
  collector.RunUntilDistinct(1500, 3000ms);
  collector.RunFor(300ms);
  EXPECT_EQ(collector.Distinct(), GetParam().arrives);
  EXPECT_EQ(collector.FirstArrivals(), Seqs(1, GetParam().arrives));
}

INSTANTIATE_TEST_SUITE_P(
    Broker, PublishQueueTest,
    ::testing::Values(QueueCase{"DefaultQueueDropsPast1000", {}, 1000},
                      QueueCase{"UnboundedQueueKeepsAll", {"max_queued_messages 0"}, 1500}),
    [](const ::testing::TestParamInfo<QueueCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scanpipe::testing
