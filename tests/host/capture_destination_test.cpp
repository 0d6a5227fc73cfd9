// What a capture does to the file it writes: kept as it was until the first record.

#include <gtest/gtest.h>
#include <signal.h>

#include "tests/host/support/capture_fixture.h"

namespace scanpipe::testing {
namespace {

using CaptureDestinationTest = CaptureFixture;

TEST_F(CaptureDestinationTest, ARunThatEndsWithoutARecordLeavesTheFileAsItWas) {
  const std::string yesterday = "4006381333931\r\n4006381333948\r\n";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    bool mapped;   // COM1 is the pseudo-terminal
    int signal;    // sent once the port is claimed; 0: none
    int status;
  };
  const Case cases[] = {
      {"a missing device", {"-n", "0", "COM1,scan.txt"}, false, 0, 68},
      {"a bad line setting, refused before anything opens", {"-s", "9600,x", "COM1,scan.txt"}, true, 0, 2},
      {"a time-out", {"-t", "0.2", "COM1,scan.txt"}, true, 0, 24},
      {"SIGINT in a capture", {"-n", "0", "COM1,scan.txt"}, true, SIGINT, 0},
      {"SIGTERM in a one-field run with an option", {"--lf", "COM1,scan.txt"}, true, SIGTERM, 143},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(yesterday);
    ScanpipeRun run = RunWith(c.arguments);
    if (!c.mapped) run.environment.clear();
    ScanpipeProcess process(run);
    if (c.signal != 0) {
      ASSERT_TRUE(Ready(process));
      process.Signal(c.signal);
    }
    EXPECT_EQ(process.WaitForExit(), c.status);
    EXPECT_EQ(File(), yesterday);
  }
}

TEST_F(CaptureDestinationTest, TheFirstRecordEmptiesTheFileUnlessAppending) {
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append ? "-a" : "no -a");
    Put("old\r\n");
    ScanpipeProcess run(RunWith(append ? std::vector<std::string>{"-a", "-n", "2", "COM1,scan.txt"}
                                       : std::vector<std::string>{"-n", "2", "COM1,scan.txt"}));
    ASSERT_TRUE(Ready(run));
    device_.Write("A1\r");
    ASSERT_TRUE(WaitUntilFileHolds(append ? "old\r\nA1\r\n" : "A1\r\n"));
    device_.Write("B2\r");
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(File(), append ? "old\r\nA1\r\nB2\r\n" : "A1\r\nB2\r\n");
  }
}

// A file-size limit is a full file, said so; the record it cut is taken off again, so the file ends
// at the last whole record, with or without -a, and the next appending run adds a whole record.
// A line left without its end by someone else starts the appended records on a line of their own.
TEST_F(CaptureDestinationTest, ASizeLimitIs61AndTheNextAppendingRunStartsANewLine) {
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append ? "-a" : "no -a");
    Put(append ? "4006381333931\r\n" : "");
    ScanpipeRun limited = RunWith(append ? std::vector<std::string>{"-a", "-n", "0", "COM1,scan.txt"}
                                         : std::vector<std::string>{"-n", "0", "COM1,scan.txt"});
    // Standard error's file is held to the limit too: it must fit the cause's line.
    limited.wrapper = {"/usr/bin/prlimit", "--fsize=40", "--"};
    {
      ScanpipeProcess run(limited);
      ASSERT_TRUE(Ready(run));
      device_.Write(append ? "4006381333948\r" : "4006381333931\r4006381333948\r");
      ASSERT_TRUE(WaitUntilFileHolds("4006381333931\r\n4006381333948\r\n"));
      device_.Write("4006381333955\r");
      EXPECT_EQ(run.WaitForExit(), 61);
    }
    EXPECT_EQ(File(), "4006381333931\r\n4006381333948\r\n");
    EXPECT_EQ(errors(), "scanpipe: SCAN.TXT: File too large\n");
  }
  {
    ScanpipeProcess run(RunWith({"-a", "-n", "1", "COM1,scan.txt"}));
    ASSERT_TRUE(Ready(run));
    device_.Write("4006381333955\r");
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(File(), "4006381333931\r\n4006381333948\r\n4006381333955\r\n");
  }

  struct Case {
    const char* found;
    const char* written;
  };
  const Case cases[] = {
      {"4006381333931\r\n40063", "4006381333931\r\n40063\r\nB2\r\n"},  // as another program may leave it
      {"A1\r\n", "A1\r\nB2\r\n"},
      {"A1\r", "A1\r\r\nB2\r\n"},
      {"", "B2\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.found);
    Put(c.found);
    ScanpipeProcess run(RunWith({"-a", "-n", "1", "COM1,scan.txt"}));
    ASSERT_TRUE(Ready(run));
    device_.Write("B2\r");
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(File(), c.written);
  }
}

}  // namespace
}  // namespace scanpipe::testing
