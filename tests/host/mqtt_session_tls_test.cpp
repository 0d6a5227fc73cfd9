// MQTT over TLS against a real Mosquitto with a TLS listener and certificates made for the test:
// a certificate that names the broker and comes from the CA given lets messages flow; one for
// another name, from an unknown CA, or checked against a store that lacks the CA is refused
// with its cause, before any MQTT byte is sent.

#include <gtest/gtest.h>
#include <netdb.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/host/process/failure_cause.h"
#include "platform/host/publish/mqtt_session.h"
#include "platform/host/publish/tls_library.h"
#include "tests/host/support/collector_process.h"
#include "tests/host/support/loopback_server_process.h"
#include "tests/host/support/mosquitto_broker.h"
#include "tests/host/support/session_pump.h"
#include "tests/host/support/test_certificates.h"

namespace scanpipe::host {
namespace {

using namespace std::chrono_literals;
using testing::MosquittoBroker;
using testing::SessionPump;
using testing::SessionRecord;
using testing::TestCertificates;
using Kind = SessionNotice::Kind;

#define REQUIRE_TLS_SERVERS()                                                  \
  REQUIRE_SERVER(MosquittoBroker::Available(), "mosquitto");                  \
  REQUIRE_SERVER(TestCertificates::Available(), "openssl (the openssl package)"); \
  if (!LoadTlsLibrary()) GTEST_SKIP() << "libssl3 is not installed"

MosquittoBroker::Options TlsBroker(const TestCertificates::Pair& server) {
  MosquittoBroker::Options options;
  options.tlsCertificate = server.certificate;
  options.tlsKey = server.key;
  return options;
}

MqttSessionSettings TlsSettings(const std::string& host, std::uint16_t port, std::optional<std::string> caFile) {
  MqttSessionSettings settings;
  settings.host = host;
  settings.port = port;
  settings.clientId = "till-3";
  settings.tls = true;
  settings.caFile = std::move(caFile);
  settings.answerBound = 2000ms;
  settings.firstPause = 100ms;
  settings.longestPause = 400ms;
  return settings;
}

bool Resolves(const char* name) {
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, nullptr, &found) != 0) return false;
  ::freeaddrinfo(found);
  return true;
}

TEST(MqttSessionTls, ACertificateForTheBrokersNameFromTheCaGivenLetsMessagesFlow) {
  REQUIRE_TLS_SERVERS();
  TestCertificates certificates;
  for (const char* host : {"127.0.0.1", "localhost"}) {
    if (std::string(host) == "localhost" && !Resolves(host)) continue;
    MosquittoBroker broker(TlsBroker(certificates.Server(host)));
    MqttSessionSettings collectorSettings = TlsSettings(host, broker.port(), certificates.CaFile().string());
    collectorSettings.clientId = "collector";
    collectorSettings.subscriptions = {"scans/#"};
    MqttSession collector(collectorSettings);
    MqttSession publisher(TlsSettings(host, broker.port(), certificates.CaFile().string()));
    SessionRecord collected, published;
    SessionPump pump;
    pump.Add(collector, collected);
    pump.Add(publisher, published);
    ASSERT_TRUE(pump.RunUntil([&] { return collected.Count(Kind::kSubscribed) == 1; }, 10s)) << collected.NoticeLines();
    // More than one TLS record's worth, so that reads and writes go on across records.
    const std::string big(40'000, 'x');
    for (std::uint16_t id = 1; id <= 50; ++id) ASSERT_TRUE(publisher.Publish("scans/COM1", std::to_string(id) + big, id));
    ASSERT_TRUE(pump.RunUntil([&] { return published.acknowledged.size() == 50 && collected.received.size() == 50; }, 15s))
        << host << ": " << published.acknowledged.size() << " acknowledged, " << collected.received.size() << " received\n"
        << published.NoticeLines() << collected.NoticeLines();
    for (std::size_t n = 0; n < 50; ++n) EXPECT_EQ(collected.received[n].payload, std::to_string(n + 1) + big);
    EXPECT_EQ(published.Count(Kind::kDown), 0u) << published.NoticeLines();
  }
}

// SIGPIPE as a process meets it that does not ignore it, for as long as this lives: a runner
// may have started the tests with it ignored, which would hide one.
class SigpipeDefault {
 public:
  SigpipeDefault() {
    struct sigaction fatal {};
    fatal.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &fatal, &found_);
  }
  ~SigpipeDefault() { ::sigaction(SIGPIPE, &found_, nullptr); }

 private:
  struct sigaction found_ {};
};

// A broker gone while a TLS publisher writes: the write fails without a SIGPIPE (libssl writes
// with write(), not send(MSG_NOSIGNAL)), and after the restart every publish is acknowledged.
TEST(MqttSessionTls, ABrokerGoneMidStreamIsReconnectedAndEveryPublishAcknowledged) {
  REQUIRE_TLS_SERVERS();
  const SigpipeDefault fatal;
  TestCertificates certificates;
  MosquittoBroker broker(TlsBroker(certificates.Server("127.0.0.1")));
  MqttSession publisher(TlsSettings("127.0.0.1", broker.port(), certificates.CaFile().string()));
  SessionRecord published;
  SessionPump pump;
  pump.Add(publisher, published);
  const std::string big(20'000, 'y');
  const int count = 1000;
  for (int id = 1; id <= count; ++id) ASSERT_TRUE(publisher.Publish("scans/COM1", big, static_cast<std::uint16_t>(id)));
  // A write meets the broker's end only now and then (about one end in five): ten make it likely.
  const std::size_t ends = 10;
  for (std::size_t round = 1; round <= ends; ++round) {
    ASSERT_TRUE(pump.RunUntil([&] { return published.acknowledged.size() >= 40 * round; }, 10s)) << published.NoticeLines();
    broker.Kill();
    ASSERT_TRUE(pump.RunUntil([&] { return published.Count(Kind::kDown) >= round; }, 5s));
    broker.Start();
  }
  ASSERT_TRUE(pump.RunUntil([&] { return published.acknowledged.size() == count; }, 30s))
      << published.acknowledged.size() << " acknowledged\n" << published.NoticeLines();
  EXPECT_EQ(published.Count(Kind::kConnected), ends + 1) << published.NoticeLines();
}

struct Refusal {
  const char* name;
  const char* host;             // as the client names the broker
  const char* certificateName;  // what the broker's certificate is made for
  bool strangerCa;              // signed by a CA the client is not given
  bool caFileGiven;             // false: the system's store, which lacks the test's CA
  const char* cause;
};

class MqttSessionTlsRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(MqttSessionTlsRefused, IsReportedWithItsCauseAndNothingIsSent) {
  REQUIRE_TLS_SERVERS();
  const Refusal& c = GetParam();
  if (std::string(c.host) == "localhost" && !Resolves(c.host)) GTEST_SKIP() << "localhost does not resolve here";
  TestCertificates certificates;
  MosquittoBroker broker(TlsBroker(certificates.Server(c.certificateName, c.strangerCa)));
  MqttSession publisher(TlsSettings(c.host, broker.port(),
                                    c.caFileGiven ? std::optional<std::string>(certificates.CaFile().string()) : std::nullopt));
  SessionRecord published;
  SessionPump pump;
  pump.Add(publisher, published);
  ASSERT_TRUE(publisher.Publish("scans/COM1", "field", 1));
  ASSERT_TRUE(pump.RunUntil([&] { return published.Count(Kind::kDown) >= 2; }, 10s)) << published.NoticeLines();
  const std::string& line = published.notices.front().text;
  EXPECT_NE(line.find("the broker at " + std::string(c.host) + ":" + std::to_string(broker.port()) + ": its certificate is not accepted"),
            std::string::npos) << line;
  EXPECT_NE(line.find(c.cause), std::string::npos) << line;
  EXPECT_EQ(published.Count(Kind::kConnected), 0u);
  EXPECT_TRUE(published.acknowledged.empty());
  // The broker saw TLS fail and never an MQTT packet.
  EXPECT_EQ(broker.Log().find("New client connected"), std::string::npos) << broker.Log();
  EXPECT_EQ(broker.Log().find("till-3"), std::string::npos) << broker.Log();
}

INSTANTIATE_TEST_SUITE_P(
    , MqttSessionTlsRefused,
    ::testing::Values(Refusal{"AnotherName", "localhost", "broker.example.org", false, true, "hostname mismatch"},
                      Refusal{"AnotherAddress", "127.0.0.1", "127.0.0.2", false, true, "IP address mismatch"},
                      Refusal{"ANameForAnAddress", "127.0.0.1", "localhost", false, true, "IP address mismatch"},
                      Refusal{"UnknownCa", "127.0.0.1", "127.0.0.1", true, true, "unable to get local issuer certificate"},
                      Refusal{"SystemStoreLacksTheCa", "127.0.0.1", "127.0.0.1", false, false, "unable to get local issuer certificate"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(MqttSessionTls, AMissingLibraryNamesItsDebianPackage) {
  ClearFailureCause();
  EXPECT_EQ(LoadTlsLibrary("libssl.so.99"), nullptr);
  const std::optional<std::string> cause = FailureCause();
  ASSERT_TRUE(cause);
  EXPECT_NE(cause->find("libssl.so.99"), std::string::npos) << *cause;
  EXPECT_NE(cause->find("install the Debian package libssl3"), std::string::npos) << *cause;
  ClearFailureCause();
}

TEST(CollectorTls, FieldsFlowOverTlsWithTheCaGiven) {
  REQUIRE_TLS_SERVERS();
  TestCertificates certificates;
  MosquittoBroker broker(TlsBroker(certificates.Server("127.0.0.1")));
  const std::filesystem::path file = std::filesystem::temp_directory_path() / ("scanpipe-collect-tls-" + std::to_string(::getpid()));
  std::filesystem::remove(file);
  testing::CollectorProcess collector(
      {"--cafile", certificates.CaFile().string(), "mqtts://127.0.0.1:" + std::to_string(broker.port()) + "/scans/#", file.string()});
  ASSERT_TRUE(collector.ErrorsContain("subscribed", 10s)) << collector.Errors();
  MqttSession publisher(TlsSettings("127.0.0.1", broker.port(), certificates.CaFile().string()));
  SessionRecord published;
  SessionPump pump;
  pump.Add(publisher, published);
  ASSERT_TRUE(publisher.Publish("scans/COM1", R"({"id":"till-3/COM1/s/1","field":"4006381333931"})", 1));
  ASSERT_TRUE(pump.RunUntil([&] { return std::filesystem::exists(file) && std::filesystem::file_size(file) > 0; }, 10s))
      << collector.Errors();
  EXPECT_EQ(collector.Stop(), 0);
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, R"({"id":"till-3/COM1/s/1","field":"4006381333931"})");
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace scanpipe::host
