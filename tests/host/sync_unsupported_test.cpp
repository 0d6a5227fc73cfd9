// A file system that cannot sync (fsync gives EINVAL, as a special file system does) has nothing
// to make durable: the close succeeds. A sync that failed is a write fault.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/host/support/line_speed.h"
#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"

namespace scanpipe::testing {
namespace {

constexpr const char* kStrace = "/usr/bin/strace";

TEST(SyncUnsupportedTest, AFileSystemWithoutSyncClosesCleanly) {
  if (!std::filesystem::exists(kStrace)) GTEST_SKIP() << "needs strace to make fsync unsupported";
  // The process id keeps test processes that run at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("scanpipe-sync-unsupported-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // `when` is strace's choice of calls to fail: "1+" fails every fsync from the first on, "1" the
  // first alone. The run must then end with 0 for EINVAL and 72 for EIO.
  const struct {
    const char* error;
    const char* when;
    int status;
  } cases[] = {{"EINVAL", "1+", 0}, {"EIO", "1", 72}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.error) + " at fsync " + c.when);
    // Both cases write the same name, so a file left by the first could satisfy the second's check
    // of the contents.
    std::filesystem::remove(folder / "SCAN.TXT");
    PseudoTerminal device;
    ScanpipeProcess run({.arguments = {"COM1,scan.txt"},
                         .environment = {{"SCANPIPE_COM1", device.slaveName()},
                                         {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}},
                         .workingDirectory = folder,
                         .wrapper = {kStrace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                                     std::string("inject=fsync:error=") + c.error + ":when=" + c.when}});
    // The device sends only once the line shows 9600 baud, so the field is not sent to a port that
    // is still being set up.
    ASSERT_TRUE(WaitForLineAt9600(device.slave()));
    device.Write("1234\r");
    EXPECT_EQ(run.WaitForExit(), c.status);
    std::ifstream in(folder / "SCAN.TXT", std::ios::binary);
    // The contents are compared after the EIO case too: the failed sync changes the exit status,
    // not the bytes already written. The field's CR ends up as CR LF.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "1234\r\n");
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace scanpipe::testing
