// An appending capture's file over a long run: written after its last byte whatever it holds,
// rotated by logrotate in both its styles, removed under the run, or a device or a pipe.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tests/host/support/capture_fixture.h"

namespace scanpipe::testing {
namespace {

class CaptureAppendTest : public CaptureFixture {
 protected:
  // One record into a run that appends to `destination`; the status it ends with.
  std::optional<int> AppendOne(const std::string& destination, const char* field = "N\r") {
    ScanpipeProcess run(RunWith({"-a", "-n", "1", "COM1," + destination}));
    if (!WaitUntilReady()) return std::nullopt;
    device_.Write(field);
    return run.WaitForExit();
  }
  // logrotate run for real on the folder's SCAN.TXT, with `style` in its stanza.
  void Rotate(const std::string& style) {
    const auto config = folder_ / "rotate.conf";
    std::ofstream(config) << (folder_ / "SCAN.TXT").string() << " {\n  " << style << "\n  rotate 2\n}\n";
    const std::string command = "/usr/sbin/logrotate -f -s '" + (folder_ / "rotate.state").string() + "' '" +
                                config.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
};

TEST_F(CaptureAppendTest, AppendFollowsTheLastByteAndDropsOnlyAFinalEndOfTextMark) {
  struct Case {
    std::string found;
    std::string written;
  };
  const Case cases[] = {
      {"A1\x1A" "B2\r\n", "A1\x1A" "B2\r\nN\r\n"},  // a 1Ah among the last bytes is the data's own
      {"A1\r\n\x1A", "A1\r\nN\r\n"},               // the DOS end-of-text mark
      {"A1\r\n\x1A\x1A", "A1\r\n\x1A" "\r\nN\r\n"},  // only the very last byte is the mark
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.found);
    Put(c.found);
    EXPECT_EQ(AppendOne("scan.txt"), 0);
    EXPECT_EQ(File(), c.written);
  }
}

TEST_F(CaptureAppendTest, ADeviceOrAPipeTakesAppendedLines) {
  EXPECT_EQ(AppendOne("/dev/null"), 0);
  const auto pipe = folder_ / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(AppendOne(pipe.string(), "7\r"), 0);
  char got[8] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 3);
  EXPECT_EQ(std::string(got, 3), "7\r\n");
  // With no reader the line would go nowhere: the open fails instead of passing it off as written.
  ::close(reader);
  EXPECT_NE(AppendOne(pipe.string(), "8\r"), 0);
}

TEST_F(CaptureAppendTest, LogRotationInBothStylesLosesNothingAndLeavesNoGap) {
  if (!std::filesystem::exists("/usr/sbin/logrotate")) GTEST_SKIP() << "needs logrotate";
  for (const std::string style : {"copytruncate", "create"}) {
    SCOPED_TRACE(style);
    std::filesystem::remove(folder_ / "SCAN.TXT");
    std::filesystem::remove(folder_ / "SCAN.TXT.1");
    ScanpipeProcess run(RunWith({"-a", "-n", "0", "COM1,scan.txt"}));
    ASSERT_TRUE(Ready(run));
    device_.Write("A1\r");
    ASSERT_TRUE(WaitUntilFileHolds("A1\r\n"));
    Rotate(style);
    if (style == "create") run.Signal(SIGHUP);  // logrotate's postrotate kill -HUP
    device_.Write("B2\r");
    EXPECT_TRUE(WaitUntilFileHolds("B2\r\n")) << File();
    EXPECT_EQ(File("SCAN.TXT.1"), "A1\r\n");
    run.Signal(SIGTERM);
    EXPECT_EQ(run.WaitForExit(), 0);
  }
}

TEST_F(CaptureAppendTest, AFileRemovedUnderTheRunIsMadeAgainAndAMissingFolderEndsIt) {
  std::filesystem::create_directories(folder_ / "out");
  ScanpipeProcess run(RunWith({"-n", "0", "COM1,out/scan.txt"}));
  ASSERT_TRUE(Ready(run));
  device_.Write("A1\r");
  ASSERT_TRUE(WaitUntilFileHolds("A1\r\n", "out/SCAN.TXT"));
  std::filesystem::remove(folder_ / "out" / "SCAN.TXT");
  device_.Write("B2\r");
  // A1 is written again when the removal came before the run looked after writing it.
  const auto deadline = std::chrono::steady_clock::now() + kPromptly;
  while (File("out/SCAN.TXT") != "B2\r\n" && File("out/SCAN.TXT") != "A1\r\nB2\r\n" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(File("out/SCAN.TXT").ends_with("B2\r\n")) << File("out/SCAN.TXT");
  EXPECT_EQ(errors(), "scanpipe: OUT/SCAN.TXT was removed while written: opened again by its name\n");

  // Now nothing by that name can be made: a failure, never success. Which one depends on whether
  // the folder went before the new file's name was made durable (72) or after (76).
  std::filesystem::remove_all(folder_ / "out");
  device_.Write("C3\r");
  const std::optional<int> status = run.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(*status == 72 || *status == 76) << *status;
}

}  // namespace
}  // namespace scanpipe::testing
