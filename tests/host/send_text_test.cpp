// The text of --send as typed on a command line, and what a scale that answers a poll gets.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/send_text.h"
#include "tests/host/support/capture_fixture.h"

namespace scanpipe::testing {
namespace {

TEST(SendTextTest, EscapesStandForTheirBytesAndABadOneIsRefused) {
  struct Case {
    const char* typed;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"P\\r", "P\r"},          {"SI\\r\\n", "SI\r\n"},         {"a\\tb\\\\c", "a\tb\\c"},
      {"\\x05\\x1b\\xFF", std::string("\x05\x1b\xff")}, {"\\x0", std::nullopt}, {"\\xg0", std::nullopt},
      {"P\\", std::nullopt},    {"\\q", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(app::UnescapeSendText(c.typed), c.bytes);
  }
}

using SendTest = CaptureFixture;

TEST_F(SendTest, ThePollGoesOutBeforeEachFieldIsAwaited) {
  ScanpipeProcess run(RunWith({"--send", "SI\\r\\n", "-n", "2", "-w", "COM1,scan.txt"}));
  ASSERT_TRUE(Ready(run));
  std::string polls;
  for (const char* weight : {"ST,GS,+0012.50kg\r\n", "ST,GS,+0011.00kg\r\n"}) {
    polls += "SI\r\n";
    // No weight before its poll: the scale answers only when asked.
    ASSERT_TRUE(device_.ReadUntil([&](const std::string& got) { return got == polls; }, kPromptly))
        << device_.received();
    device_.Write(weight);
  }
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_EQ(device_.received(), polls);
  EXPECT_EQ(File(), "ST,GS,+0012.50kg\r\nST,GS,+0011.00kg\r\n");
}

}  // namespace
}  // namespace scanpipe::testing
