// The field rules in the real binary: a table per rule of fields sent -> what the destination
// holds, what standard error says and how the run ends, in a capture and in the device form's
// one-field run; bad rule texts refused before anything opens; --gs1's object published.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/host/publish/mqtt_session.h"
#include "tests/host/support/capture_fixture.h"
#include "tests/host/support/loopback_server_process.h"
#include "tests/host/support/mosquitto_broker.h"
#include "tests/host/support/session_pump.h"

namespace scanpipe::testing {
namespace {

using namespace std::chrono_literals;

const std::string kGs1Field = "]C1010950600013435217201225\x1d" "10ABC123";

struct RuleCase {
  const char* what;
  std::vector<std::string> options;  // before COM1,SCAN.TXT
  std::vector<std::string> fields;   // each sent with CR
  std::string file;
  std::vector<std::string> said;  // each on standard error
  int status;
};

void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.what; }

class FieldRulesRunTest : public CaptureFixture, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(FieldRulesRunTest, TheCaptureDeliversWhatTheRulesMakeAndGoesOnPastARefusal) {
  const RuleCase& c = GetParam();
  std::vector<std::string> arguments = c.options;
  arguments.push_back("COM1,SCAN.TXT");
  ScanpipeProcess run(RunWith(arguments));
  ASSERT_TRUE(Ready(run));
  for (const std::string& field : c.fields) device_.Write(field + "\r");
  EXPECT_EQ(run.WaitForExit(), c.status) << errors();
  EXPECT_EQ(File(), c.file);
  for (const std::string& line : c.said) {
    EXPECT_NE(errors().find(line), std::string::npos) << errors();
  }
  if (c.said.empty()) {
    EXPECT_EQ(errors(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, FieldRulesRunTest,
    ::testing::Values(
        RuleCase{"match", {"-n", "2", "--match", "^[0-9]+$"}, {"123", "abc\x1b", "456"}, "123\r\n456\r\n",
                 {"scanpipe: field \"abc\\x1b\" refused: it does not match --match \"^[0-9]+$\"\n"}, 4},
        RuleCase{"replace, prefix and suffix in order",
                 {"-n", "2", "--replace", "^]E0=", "--prefix", "S", "--replace", "^S(.)=\\1-", "--suffix", "\\t."},
                 {"]E04006381333931", "12"}, "4-006381333931\t.\r\n1-2\t.\r\n", {}, 0},
        RuleCase{"dedupe drops a repeat with a line, and exits 0",
                 {"-n", "2", "--dedupe", "30"}, {"0.250 kg", "0.250 kg", "0.300 kg"}, "0.250 kg\r\n0.300 kg\r\n",
                 {"scanpipe: field \"0.250 kg\" dropped: the same was delivered "}, 0},
        RuleCase{"a scale's weight: match then dedupe",
                 {"-n", "2", "-w", "--match", "^ST,", "--replace", "^ST,GS, *=", "--dedupe", "30"},
                 {"US,GS,  1.250kg", "ST,GS,  1.250kg", "ST,GS,  1.250kg", "ST,GS,  1.300kg"}, "1.250kg\r\n1.300kg\r\n",
                 {"field \"US,GS,  1.250kg\" refused", "field \"ST,GS,  1.250kg\" dropped"}, 4},
        RuleCase{"gs1 human, a bad check digit refused",
                 {"-n", "2", "--gs1"}, {kGs1Field, "]C10109506000134353", "]e00109506000134352"},
                 "(01)09506000134352(17)201225(10)ABC123\r\n(01)09506000134352\r\n",
                 {"field \"]C10109506000134353\" refused: it is no GS1 element string: it (01) 09506000134353 has a wrong "
                  "check digit\n"},
                 4},
        RuleCase{"gs1 bracketed-raw keeps the field and its GS",
                 {"-n", "1", "--gs1", "--gs1-format", "bracketed-raw"}, {kGs1Field}, kGs1Field + "\r\n", {}, 0},
        RuleCase{"gs1 digital-link, one without a key refused",
                 {"-n", "1", "--gs1-format", "digital-link", "--gs1"}, {"17201225", kGs1Field},
                 "https://id.gs1.org/01/09506000134352/10/ABC123?17=201225\r\n",
                 {"field \"17201225\" refused: its GS1 elements make no GS1 Digital Link"}, 4}));

class FieldRulesOneFieldTest : public CaptureFixture {};

TEST_F(FieldRulesOneFieldTest, TheDeviceFormsOneFieldIsWrittenAsTheRulesMakeItOrNotAtAllWith4) {
  const struct {
    const char* what;
    std::vector<std::string> options;
    std::string field;
    std::optional<std::string> file;  // none: no file made
    int status;
  } cases[] = {
      {"delivered", {"--match", "^4", "--suffix", "!"}, "4006381333931", "4006381333931!\r\n", 0},
      {"refused", {"--match", "^4"}, "123", std::nullopt, 4},
      {"refused in the capture a time-out makes", {"-t", "30", "--gs1"}, "0109506000134353", "", 4},
      {"delivered in the capture a time-out makes", {"-t", "30", "--gs1"}, "0109506000134352", "(01)09506000134352\r\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(folder_ / "OUT.TXT");
    Put("", "errors.txt");
    std::vector<std::string> arguments = c.options;
    arguments.push_back(device_.slaveName());
    arguments.push_back("OUT.TXT");
    ScanpipeProcess run({.arguments = arguments, .workingDirectory = folder_, .standardErrorFile = folder_ / "errors.txt"});
    ASSERT_TRUE(Ready(run));
    device_.Write(c.field + "\r");
    EXPECT_EQ(run.WaitForExit(), c.status) << errors();
    if (c.file) {
      EXPECT_EQ(File("OUT.TXT"), *c.file);
    } else {
      EXPECT_FALSE(std::filesystem::exists(folder_ / "OUT.TXT"));
    }
    EXPECT_EQ(errors().find("refused") != std::string::npos, c.status == 4) << errors();
  }
}

TEST_F(FieldRulesOneFieldTest, ABadRuleIsRefusedWith2BeforeAnythingOpens) {
  const struct {
    std::vector<std::string> arguments;
    std::string said;
  } cases[] = {
      {{"-n", "1", "--match", "(unclosed", "COM1,SCAN.TXT"}, "scanpipe: --match \"(unclosed\": Unmatched ( or \\( (see scanpipe --help)\n"},
      {{"-n", "1", "--replace", "(a)=\\2", "COM1,SCAN.TXT"}, "\\2 names a group the expression does not have"},
      {{"-n", "1", "--dedupe", "0", "COM1,SCAN.TXT"}, "--dedupe wants seconds above 0"},
      {{"-n", "1", "--gs1-format", "digital-link", "COM1,SCAN.TXT"}, "--gs1-format is for --gs1: add --gs1"},
      {{"-n", "1", "--gs1", "--gs1-format", "hri", "COM1,SCAN.TXT"}, "--gs1-format wants human, bracketed-raw or digital-link"},
      // The DOS form's one field is the DOS program's.
      {{"--match", "x", "COM1,SCAN.TXT"}, "--match applies in a capture (-n) or with a device's path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    Put("kept");
    ScanpipeProcess run(RunWith(c.arguments));
    EXPECT_EQ(run.WaitForExit(), 2);
    EXPECT_NE(errors().find(c.said), std::string::npos) << errors();
    EXPECT_FALSE(device_.WaitUntilClaimed(0ms));
    EXPECT_EQ(File(), "kept");
  }
}

TEST_F(FieldRulesOneFieldTest, APublishedGs1FieldCarriesItsElementsBesideIt) {
  REQUIRE_SERVER(MosquittoBroker::Available(), "mosquitto (Debian package mosquitto)");
  MosquittoBroker broker;
  host::MqttSessionSettings settings;
  settings.host = "127.0.0.1";
  settings.port = broker.port();
  settings.clientId = "gs1-reader";
  settings.subscriptions = {"scans/COM1"};
  host::MqttSession reader(settings);
  SessionRecord record;
  SessionPump pump;
  pump.Add(reader, record);
  ASSERT_TRUE(pump.RunUntil([&] { return record.Count(host::SessionNotice::Kind::kSubscribed) > 0; }, kPromptly));

  const std::string url = "mqtt://127.0.0.1:" + std::to_string(broker.port()) + "/scans/COM1?ack=broker";
  ScanpipeProcess run(RunWith({"--publish", url, "--spool", (folder_ / "spool").string(), "-n", "2", "--gs1",
                               "--gs1-format", "digital-link", "COM1,SCAN.TXT"}));
  ASSERT_TRUE(Ready(run));
  // A refused field right behind a record: the record is not held back until a field comes.
  device_.Write(kGs1Field + "\r" + "]C10109506000134353\r");
  ASSERT_TRUE(pump.RunUntil([&] { return record.received.size() >= 1; }, kPromptly)) << errors();
  device_.Write("]C100106141411234567897\r");
  ASSERT_TRUE(pump.RunUntil([&] { return record.received.size() >= 2; }, kPromptly)) << errors();
  EXPECT_EQ(run.WaitForExit(), 4) << errors();
  const std::string first = record.received[0].payload;
  EXPECT_TRUE(first.ends_with(R"("field":"https://id.gs1.org/01/09506000134352/10/ABC123?17=201225",)"
                              R"("gs1":{"01":"09506000134352","10":"ABC123","17":"201225"}})"))
      << first;
  EXPECT_TRUE(record.received[1].payload.ends_with(R"("gs1":{"00":"106141411234567897"}})")) << record.received[1].payload;
}

}  // namespace
}  // namespace scanpipe::testing
