// The publishing options and their environment: the broker from --publish or SCANPIPE_PUBLISH,
// the spool's folder, the password from its file or SCANPIPE_MQTT_PASSWORD; every bad value is
// one line and status 2 before a port is opened, and no line ever shows the password.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/command_options.h"
#include "app/publish_options.h"
#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"

namespace scanpipe::app {
namespace {

class PublishOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / std::string("publish-options-").append(std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string File(const std::string& name, const std::string& text) {
    const std::filesystem::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  static ResolvedPublish Resolve(const std::vector<std::string>& words, const PublishEnvironment& environment) {
    const ParsedOptions parsed = ParseCommandOptions(words);
    if (!parsed.error.empty()) return {std::nullopt, parsed.error};
    return ResolvePublishOptions(parsed.options, environment);
  }

  std::filesystem::path folder_;
};

// The environment a case gives, as plain pointers: a table of strings here trips GCC 12's
// optimiser into a false "may be used uninitialized".
struct Environment {
  const char* publish = nullptr;
  const char* password = nullptr;
  const char* defaultSpool = "";
  PublishEnvironment Made() const { return {publish, password, defaultSpool}; }
};

TEST_F(PublishOptionsTest, TheBrokerSpoolAndPasswordComeFromTheOptionsOrTheEnvironment) {
  const std::string secret = File("secret", "s3cret\n");
  const std::string crlf = File("crlf", "pw\r\n");
  struct Case {
    std::vector<std::string> words;
    Environment environment;
    std::string host;  // empty: no publishing
    std::string spool;
    std::optional<std::string> password;
    bool flush = false;
  };
  const Case cases[] = {
      {{"COM1"}, {nullptr, nullptr, "/state/spool"}, "", "", std::nullopt},
      {{"COM1"}, {"", "pw", "/state/spool"}, "", "", std::nullopt},
      {{"--publish", "mqtt://broker/scans", "COM1"}, {nullptr, nullptr, "/state/spool"}, "broker", "/state/spool", std::nullopt},
      {{"COM1"}, {"mqtt://env-broker:1884/t", nullptr, "/state/spool"}, "env-broker", "/state/spool", std::nullopt},
      // The option wins over the environment.
      {{"--publish=mqtt://option/t", "COM1"}, {"mqtt://env/t", nullptr, "/s"}, "option", "/s", std::nullopt},
      {{"--publish", "mqtt://ann@b/t", "--spool", "/mine", "COM1"}, {nullptr, "envpw", "/s"}, "b", "/mine", "envpw"},
      {{"--publish", "mqtt://ann@b/t", "--password-file", secret, "COM1"}, {nullptr, "envpw", "/s"}, "b", "/s", "s3cret"},
      {{"--publish", "mqtt://ann@b/t", "--password-file", crlf, "COM1"}, {nullptr, nullptr, "/s"}, "b", "/s", "pw"},
      {{"--publish", "mqtt://b/t", "--flush"}, {nullptr, nullptr, "/s"}, "b", "/s", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.words.front()).append(" ").append(c.words.back()));
    const ResolvedPublish resolved = Resolve(c.words, c.environment.Made());
    ASSERT_EQ(resolved.error, "");
    ASSERT_EQ(resolved.settings.has_value(), !c.host.empty());
    if (!resolved.settings) continue;
    EXPECT_EQ(resolved.settings->broker.host, c.host);
    EXPECT_EQ(resolved.settings->spoolFolder, c.spool);
    EXPECT_EQ(resolved.settings->password, c.password);
    EXPECT_EQ(resolved.settings->flush, c.flush);
  }
}

TEST_F(PublishOptionsTest, BadValuesAreRefusedWithoutShowingAPassword) {
  const std::string empty = File("empty", "");
  const std::string twoLines = File("two", "pw\nmore\n");
  const std::string secret = File("secret", "s3cret\n");
  const std::string missing = (folder_ / "missing").string();
  struct Case {
    std::vector<std::string> words;
    Environment environment;
    std::string said;  // the start of the line
  };
  const Case cases[] = {
      {{"--publish", "http://b/t", "COM1"}, {}, "--publish: a broker URL starts with mqtt://"},
      {{"--publish", "mqtt://ann:hunter2@b/t", "COM1"}, {}, "--publish: a password does not go in the broker URL"},
      {{"COM1"}, {"mqtt://ann:hunter2@b/t", nullptr, "/s"}, "SCANPIPE_PUBLISH: a password does not go"},
      {{"--publish", "mqtt://b", "COM1"}, {}, "--publish: the broker URL names no topic"},
      {{"--spool", "/s", "COM1"}, {}, "--spool is for publishing"},
      {{"--flush"}, {}, "--flush is for publishing"},
      {{"--password-file", secret, "COM1"}, {}, "--password-file is for publishing"},
      {{"--spool", "", "--publish", "mqtt://b/t", "COM1"}, {}, "--spool wants"},
      {{"--publish", "mqtt://ann@b/t", "--password-file", empty, "COM1"}, {nullptr, nullptr, "/s"}, std::string("--password-file ").append(empty).append(": it is empty")},
      {{"--publish", "mqtt://ann@b/t", "--password-file", twoLines, "COM1"}, {nullptr, nullptr, "/s"}, std::string("--password-file ").append(twoLines).append(": it holds more")},
      {{"--publish", "mqtt://ann@b/t", "--password-file", missing, "COM1"}, {nullptr, nullptr, "/s"}, std::string("--password-file ").append(missing).append(": No such file")},
      {{"--publish", "mqtt://b/t", "--password-file", secret, "COM1"}, {nullptr, nullptr, "/s"}, "a broker password wants a user name"},
      {{"--publish", "mqtt://b/t", "COM1"}, {nullptr, "hunter2", "/s"}, "a broker password wants a user name"},
      {{"--publish", "mqtt://b/t", "COM1"}, {nullptr, nullptr, ""}, "no place for the spool is known"},
      {{"--cafile", "/ca.pem", "COM1"}, {}, "--cafile is for publishing"},
      {{"--publish", "mqtt://b/t", "--cafile", "/ca.pem", "COM1"}, {nullptr, nullptr, "/s"}, "--cafile is for a broker reached over TLS"},
      {{"--publish", "mqtts://b/t", "--cafile", "", "COM1"}, {nullptr, nullptr, "/s"}, "--cafile wants"},
      {{"--charset", "utf-8", "COM1"}, {}, "--charset is for publishing"},
      {{"--publish-format", "raw", "COM1"}, {}, "--publish-format is for publishing"},
      {{"--publish", "mqtt://b/t", "--charset", "utf8", "COM1"}, {nullptr, nullptr, "/s"}, "--charset wants cp437, latin1, utf-8 or auto, not \"utf8\""},
      {{"--publish", "mqtt://b/t", "--publish-format", "xml", "COM1"}, {nullptr, nullptr, "/s"}, "--publish-format wants json or raw"},
      {{"--publish", "mqtt://b/t?ack=end-to-end", "--publish-format", "raw", "COM1"}, {nullptr, nullptr, "/s"}, "--publish-format raw carries no id to acknowledge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    const ResolvedPublish resolved = Resolve(c.words, c.environment.Made());
    EXPECT_TRUE(resolved.error.starts_with(c.said)) << resolved.error;
    EXPECT_FALSE(resolved.settings.has_value());
    EXPECT_EQ(resolved.error.find("hunter2"), std::string::npos) << resolved.error;
    EXPECT_EQ(resolved.error.find("s3cret"), std::string::npos) << resolved.error;
  }
}

TEST_F(PublishOptionsTest, ABadBrokerFromTheEnvironmentEndsTheRunBeforeThePortOpens) {
  testing::PseudoTerminal terminal;
  testing::ScanpipeProcess run({.arguments = {"-p", std::string("COM1=").append(terminal.slaveName()), "COM1,NUL"},
                                .environment = {{"SCANPIPE_PUBLISH", "mqtt://ann:hunter2@localhost/t"}},
                                .standardOutput = testing::StandardOutput::kPipe});
  EXPECT_EQ(run.WaitForExit(), 2);
  const std::string said = run.terminal().received();
  EXPECT_TRUE(said.starts_with("scanpipe: SCANPIPE_PUBLISH: a password does not go in the broker URL")) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
  EXPECT_EQ(said.find("hunter2"), std::string::npos) << said;
  EXPECT_FALSE(terminal.WaitUntilClaimed(std::chrono::milliseconds(0))) << "no device is opened";
}

}  // namespace
}  // namespace scanpipe::app
