// The real binary publishing over TLS to a real Mosquitto, with the real collector at the other
// end: the field goes only to a broker whose certificate the CA given vouches for, and the
// collector's end-to-end acknowledgement is what ends the run.

#include <gtest/gtest.h>
#include <netdb.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <string>

#include "platform/host/publish/tls_library.h"
#include "tests/host/support/capture_fixture.h"
#include "tests/host/support/collector_process.h"
#include "tests/host/support/loopback_server_process.h"
#include "tests/host/support/mosquitto_broker.h"
#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"
#include "tests/host/support/test_certificates.h"

namespace scanpipe::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 20s;

bool LocalhostResolves() {
  addrinfo* found = nullptr;
  if (::getaddrinfo("localhost", nullptr, nullptr, &found) != 0) return false;
  ::freeaddrinfo(found);
  return true;
}

class PublishTlsRunTest : public CaptureFixture {
 protected:
  void SetUp() override {
    CaptureFixture::SetUp();
    REQUIRE_SERVER(MosquittoBroker::Available(), "mosquitto (Debian package mosquitto)");
    REQUIRE_SERVER(TestCertificates::Available(), "openssl (the openssl package)");
    if (!host::LoadTlsLibrary()) GTEST_SKIP() << "libssl3 is not installed";
    if (!LocalhostResolves()) GTEST_SKIP() << "the name localhost does not resolve here";
    certificates_ = std::make_unique<TestCertificates>();
    const TestCertificates::Pair server = certificates_->Server("localhost");
    MosquittoBroker::Options options;
    options.tlsCertificate = server.certificate;
    options.tlsKey = server.key;
    broker_ = std::make_unique<MosquittoBroker>(options);
  }
  std::string Url(const char* query = "") const {
    return "mqtts://localhost:" + std::to_string(broker_->port()) + "/scans/{port}" + query;
  }
  ScanpipeRun Publish(std::vector<std::string> tls) {
    std::vector<std::string> arguments = {"--publish", Url("?ack=end-to-end"), "--spool", (folder_ / "spool").string(),
                                          "--timeout", "3"};
    arguments.insert(arguments.end(), tls.begin(), tls.end());
    arguments.push_back("COM1,NUL");
    return RunWith(arguments);
  }

  std::unique_ptr<TestCertificates> certificates_;
  std::unique_ptr<MosquittoBroker> broker_;
};

TEST_F(PublishTlsRunTest, TheFieldReachesTheCollectorOverTlsAndItsAcknowledgementEndsTheRun) {
  const std::filesystem::path stored = folder_ / "fields.jsonl";
  CollectorProcess collector({"mqtts://localhost:" + std::to_string(broker_->port()) + "/scans/#", stored.string(),
                              "--cafile", certificates_->CaFile().string()});
  ASSERT_TRUE(collector.ErrorsContain("subscribed", kBound)) << collector.Errors();
  ScanpipeProcess run(Publish({"--cafile", certificates_->CaFile().string()}));
  ASSERT_TRUE(Ready(run));
  device_.Write("4006381333931\r");
  EXPECT_EQ(run.WaitForExit(kBound), 0) << errors();
  const std::string fields = Contents(stored);
  EXPECT_NE(fields.find("\"field\":\"4006381333931\""), std::string::npos) << fields;
  EXPECT_EQ(std::count(fields.begin(), fields.end(), '\n'), 1) << fields;
}

// The system's store knows nothing of the test's CA: no connection, the field stays spooled,
// and the diagnostics say why.
TEST_F(PublishTlsRunTest, ABrokerNoCaVouchesForGetsNothingAndTheFieldStaysSpooled) {
  ScanpipeProcess run(Publish({}));
  ASSERT_TRUE(Ready(run));
  device_.Write("4006381333931\r");
  EXPECT_EQ(run.WaitForExit(kBound), 3);
  const std::string said = errors();
  EXPECT_NE(said.find("certificate"), std::string::npos) << said;
  EXPECT_NE(said.find("1 field waits in the spool"), std::string::npos) << said;
}

}  // namespace
}  // namespace scanpipe::testing
