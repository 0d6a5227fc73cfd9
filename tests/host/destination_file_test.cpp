// Destination files as users and other programs leave them: a file another run is writing, a
// read-only file, names that cannot be kept, a folder that cannot be made durable.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "tests/host/support/line_speed.h"
#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"

namespace scanpipe::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStrace = "/usr/bin/strace";

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DestinationFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("scanpipe-destination-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
  }

  // One run of `command` with `field` sent once the line is programmed; its exit status.
  std::optional<int> Transfer(const std::string& command, const std::string& field,
                              std::vector<std::string> wrapper = {}) {
    PseudoTerminal device;
    std::map<std::string, std::string> environment{{"SCANPIPE_COM1", device.slaveName()}};
    // A leak check cannot run under a tracer: in a sanitized build it would end the run instead.
    if (!wrapper.empty()) environment["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1";
    ScanpipeProcess run({.arguments = {command},
                         .environment = environment,
                         .workingDirectory = folder_,
                         .wrapper = std::move(wrapper)});
    if (!WaitForLineAt9600(device.slave())) return std::nullopt;
    device.Write(field);
    return run.WaitForExit();
  }

  fs::path folder_;
};

TEST_F(DestinationFileTest, ANameCutToFitWouldNameAnotherFileAndIsRefused) {
  Put("KEEPX", "kept\r\n");
  std::string name;
  for (int i = 0; i < 125; ++i) name += "./";
  EXPECT_EQ(Transfer("COM1," + name + "KEEPX.NEW", "1234\r"), 64);
  EXPECT_EQ(Contents(folder_ / "KEEPX"), "kept\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(DestinationFileTest, AFileWithoutWriteBitsIsReadOnlyEvenToRoot) {
  Put("LOCKED.TXT", "kept\r\n");
  fs::permissions(folder_ / "LOCKED.TXT", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(Transfer("COM1,locked.txt", "1234\r"), 75);
  EXPECT_EQ(Contents(folder_ / "LOCKED.TXT"), "kept\r\n");
}

TEST_F(DestinationFileTest, AFileAnotherProgramHoldsIsASharingErrorAfterABoundedWait) {
  Put("HELD.TXT", "theirs\r\n");
  const int held = ::open((folder_ / "HELD.TXT").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_EQ(Transfer("COM1,held.txt", "1234\r"), 70);
  EXPECT_EQ(Contents(folder_ / "HELD.TXT"), "theirs\r\n") << "not emptied while it was held";
  ::close(held);
}

// Two runs write one file at once. It ends holding one whole field, never a mixture; the run whose
// field it holds exits 0, and the other either wrote first and was replaced (0) or gave up
// waiting for the file (the sharing error).
TEST_F(DestinationFileTest, TwoRunsIntoOneFileLeaveOneWholeField) {
  const std::string fields[2] = {"FIRST-AND-LONGER-FIELD", "SECOND"};
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(folder_ / "SAME.TXT");
    PseudoTerminal devices[2];
    std::optional<ScanpipeProcess> runs[2];
    for (int i = 0; i < 2; ++i) {
      runs[i].emplace(ScanpipeRun{.arguments = {"COM1,SAME.TXT"},
                                  .environment = {{"SCANPIPE_COM1", devices[i].slaveName()}},
                                  .workingDirectory = folder_});
    }
    for (PseudoTerminal& device : devices) ASSERT_TRUE(WaitForLineAt9600(device.slave()));
    for (int i = 0; i < 2; ++i) devices[i].Write(fields[i] + "\r");
    std::optional<int> status[2];
    for (int i = 0; i < 2; ++i) status[i] = runs[i]->WaitForExit();
    const std::string held = Contents(folder_ / "SAME.TXT");
    ASSERT_TRUE(held == fields[0] + "\r\n" || held == fields[1] + "\r\n") << "the file holds: " << held;
    const int writer = held == fields[0] + "\r\n" ? 0 : 1;
    EXPECT_EQ(status[writer], 0);
    EXPECT_TRUE(status[1 - writer] == 0 || status[1 - writer] == 70) << *status[1 - writer];
  }
}

TEST_F(DestinationFileTest, ANameOutsideTheCodePageIsRefusedBeforeThePortOpens) {
  for (const std::string name : {"€.txt", "中.txt", "\xE9t\xE9.txt"}) {
    SCOPED_TRACE(name);
    PseudoTerminal device;
    ScanpipeProcess run({.arguments = {"COM1," + name},
                         .environment = {{"SCANPIPE_COM1", device.slaveName()}},
                         .workingDirectory = folder_});
    EXPECT_EQ(run.WaitForExit(), 2);
    EXPECT_NE(run.terminal().received().find("\"COM1," + name + "\""), std::string::npos) << run.terminal().received();
    EXPECT_FALSE(WaitForLineAt9600(device.slave(), true, std::chrono::milliseconds(0))) << "the port was never set";
    EXPECT_TRUE(fs::is_empty(folder_));
  }
  // A character the code page has is a name like any other.
  EXPECT_EQ(Transfer("COM1,é.txt", "1234\r"), 0);
  EXPECT_EQ(Contents(folder_ / "É.TXT"), "1234\r\n");
}

// A run started in a folder that was removed meanwhile has no current folder: a relative name
// must lead nowhere, not to a file of that name in the root.
TEST_F(DestinationFileTest, ARunWhoseFolderWasRemovedWritesNoFileElsewhere) {
  const fs::path gone = folder_ / "gone";
  fs::create_directory(gone);
  const std::string name = "SCANPIPE-GONE-" + std::to_string(::getpid()) + ".TXT";
  PseudoTerminal device;
  ScanpipeRun run{.arguments = {"COM1," + name},
                  .environment = {{"SCANPIPE_COM1", device.slaveName()}},
                  .workingDirectory = gone,
                  .wrapper = {"/bin/sh", "-c", "rmdir \"$PWD\" && exec \"$0\" \"$@\""}};
  ScanpipeProcess process(run);
  ASSERT_TRUE(WaitForLineAt9600(device.slave()));
  device.Write("1234\r");
  EXPECT_EQ(process.WaitForExit(), 76);
  EXPECT_FALSE(fs::exists(fs::path("/") / name));
  fs::remove(fs::path("/") / name);
}

// What the close could not make durable is lost on a crash: 72, for the file's bytes and for the
// new name in its folder alike.
TEST_F(DestinationFileTest, AFailedSyncAtTheCloseIsAWriteFault) {
  if (!fs::exists(kStrace)) GTEST_SKIP() << "needs strace to make fsync fail";
  const struct {
    const char* what;
    const char* failingSync;
  } cases[] = {{"the file's", "1"}, {"the folder's", "2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(folder_ / "NEW.TXT");
    EXPECT_EQ(Transfer("COM1,new.txt", "1234\r",
                       {kStrace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                        std::string("inject=fsync:error=EIO:when=") + c.failingSync}),
              72);
  }
}

}  // namespace
}  // namespace scanpipe::testing
