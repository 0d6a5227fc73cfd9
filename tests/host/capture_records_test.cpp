// What a capture writes as records: every field the device completed, whatever ends it, and
// nothing else: no empty record from the LF of a CR LF, no field cut off by a stop.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>

#include <regex>

#include "tests/host/support/capture_fixture.h"

namespace scanpipe::testing {
namespace {

using CaptureRecordsTest = CaptureFixture;

TEST_F(CaptureRecordsTest, EachEndingGivesOneRecordPerField) {
  struct Case {
    std::vector<std::string> options;
    const char* sent;
    const char* written;
  };
  const Case cases[] = {
      {{"-n", "3"}, "111\n222\n333\n", "111\r\n222\r\n333\r\n"},
      {{"-n", "3"}, "A1\r\nB2\r\nC3\r\n", "A1\r\nB2\r\nC3\r\n"},
      {{"-n", "3"}, "A1,B2\rC3\r", "A1\r\nB2\r\nC3\r\n"},
      {{"-n", "3"}, "\"Q1\"\r\"Q2\"\r\"Q3\"\r", "Q1\r\nQ2\r\nQ3\r\n"},
      {{"-n", "2", "-w"}, "ST,GS,+1.5kg\nST,NT,+1.0kg\r\n", "ST,GS,+1.5kg\r\nST,NT,+1.0kg\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    std::vector<std::string> arguments = c.options;
    arguments.push_back("COM1,scan.txt");
    ScanpipeProcess run(RunWith(arguments));
    ASSERT_TRUE(Ready(run));
    device_.Write(c.sent);
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(File(), c.written);
  }
}

TEST_F(CaptureRecordsTest, AFieldCutOffByAStopOrATimeOutIsNotWrittenAndSaidSo) {
  struct Case {
    std::vector<std::string> options;
    int signal;
    int status;
    const char* said;
  };
  const Case cases[] = {
      {{"-n", "0"}, SIGTERM, 0, "scanpipe: a field cut off by the stop was not written (2 bytes dropped)\n"},
      {{"-n", "0", "-w"}, SIGINT, 0, "scanpipe: a field cut off by the stop was not written (2 bytes dropped)\n"},
      {{"-n", "0", "-t", "0.5"}, 0, 24,
       "scanpipe: a field cut off by the time-out was not written (2 bytes dropped)\n"
       "scanpipe: no field within 0.5 s\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    std::vector<std::string> arguments = c.options;
    arguments.push_back("COM1,scan.txt");
    ScanpipeProcess run(RunWith(arguments));
    ASSERT_TRUE(Ready(run));
    device_.Write("A1\r\nBC");
    ASSERT_TRUE(WaitUntilFileHolds("A1\r\n"));
    if (c.signal != 0) run.Signal(c.signal);
    EXPECT_EQ(run.WaitForExit(), c.status);
    EXPECT_EQ(File(), "A1\r\n");
    EXPECT_EQ(errors(), c.said);
  }
}

TEST_F(CaptureRecordsTest, TheLfOfTheLastCrLfIsNoRecordAtTheStop) {
  ScanpipeProcess run(RunWith({"-n", "0", "COM1,scan.txt"}));
  ASSERT_TRUE(Ready(run));
  device_.Write("A1\r\nB2\r\n");
  ASSERT_TRUE(WaitUntilFileHolds("A1\r\nB2\r\n"));
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_EQ(File(), "A1\r\nB2\r\n");
  EXPECT_EQ(errors(), "");
}

// Records that came in one burst share their commits: far fewer than one each. A device that
// never pauses holds none back: a group is at most what had come when its first record was
// complete, the ring and what waits for it (one read ahead, the tty's queue).
TEST_F(CaptureRecordsTest, RecordsThatCameTogetherShareACommitButNoneWaitsForThoseThatCameLater) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace to slow the commits and count them";
  constexpr int kRecords = 10'000;
  constexpr std::size_t kMostReceivedAtOnce = 256 + 4096 + 2 + 4096;
  ScanpipeRun arguments = RunWith({"-n", std::to_string(kRecords), "COM1,scan.txt"});
  const auto trace = folder_ / "fsyncs.txt";
  // Each commit slow, as a busy disk's: the device fills every queue meanwhile.
  arguments.wrapper = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=fsync", "-e", "inject=fsync:delay_exit=10000",
                       "-o", trace.string()};
  // LeakSanitizer cannot run under a tracer; a sanitized build's run would abort at its end.
  arguments.environment["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1";
  ScanpipeProcess run(arguments);
  ASSERT_TRUE(Ready(run));
  std::string burst, expected;
  for (int n = 0; n < kRecords; ++n) {
    const std::string code = std::to_string(4006381330000 + n);
    burst += code + "\r";
    expected += code + "\r\n";
  }
  // A blocking write is woken as soon as the line has room, so it never lets the queue run dry.
  const int flags = ::fcntl(device_.master(), F_GETFL);
  ::fcntl(device_.master(), F_SETFL, flags & ~O_NONBLOCK);
  device_.Write(burst);
  ::fcntl(device_.master(), F_SETFL, flags);
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_EQ(File(), expected);
  const std::string traced = Contents(trace);
  std::size_t fsyncs = 0;
  for (std::size_t at = traced.find("fsync("); at != std::string::npos; at = traced.find("fsync(", at + 1)) ++fsyncs;
  EXPECT_GE(fsyncs, burst.size() / kMostReceivedAtOnce);
  EXPECT_LE(fsyncs, static_cast<std::size_t>(kRecords / 20));
}

TEST_F(CaptureRecordsTest, ATimestampIsTheLocalTimeWithItsOffset) {
  struct Case {
    const char* zone;  // POSIX TZ: the offset's sign is the other way round
    const char* offset;
  };
  for (const Case& c : {Case{"UTC0", "+00:00"}, Case{"IST-5:30", "+05:30"}, Case{"EST5", "-05:00"}}) {
    SCOPED_TRACE(c.zone);
    ScanpipeRun arguments = RunWith({"--timestamp", "--lf", "-n", "1", "COM1,scan.txt"});
    arguments.environment["TZ"] = c.zone;
    ScanpipeProcess run(arguments);
    ASSERT_TRUE(Ready(run));
    device_.Write("A1\r");
    EXPECT_EQ(run.WaitForExit(), 0);
    const std::string written = File();
    constexpr std::size_t kDateTime = 23;  // 2026-12-24T10:15:03.123
    ASSERT_GT(written.size(), kDateTime);
    EXPECT_TRUE(std::regex_match(written.substr(0, kDateTime),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})")))
        << written;
    EXPECT_EQ(written.substr(kDateTime), std::string(c.offset) + "\tA1\n");
  }
}

}  // namespace
}  // namespace scanpipe::testing
