// A destination's permission bits: as root meets them, where root passes every check, so only a
// file without any write bit is read-only (DOS's attribute), whoever owns it and whichever bit it
// has; and a new file under a umask that takes every write bit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "tests/host/support/line_speed.h"
#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"

namespace scanpipe::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DestinationModesTest, AsRootOnlyAFileWithoutAnyWriteBitIsReadOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "the modes as root meets them take root";
  const fs::path folder = fs::temp_directory_path() / ("scanpipe-modes-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const struct {
    mode_t mode;
    uid_t owner;
    int status;
  } cases[] = {
      {0644, 0, 0},       {0460, kNobody, 0}, {0200, kNobody, 0}, {0020, 0, 0},   {0002, kNobody, 0},
      {0444, 0, 75},      {0444, kNobody, 75}, {0000, kNobody, 75}, {0555, 0, 75}, {04444, 0, 75},
  };
  for (const auto& c : cases) {
    std::ostringstream what;
    what << "mode " << std::oct << c.mode << std::dec << " owned by " << c.owner;
    SCOPED_TRACE(what.str());
    const fs::path file = folder / "SCAN.TXT";
    fs::remove(file);
    std::ofstream(file, std::ios::binary) << "kept\r\n";
    ASSERT_EQ(::chown(file.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    PseudoTerminal device;
    ScanpipeProcess run({.arguments = {"COM1,scan.txt"},
                         .environment = {{"SCANPIPE_COM1", device.slaveName()}},
                         .workingDirectory = folder});
    ASSERT_TRUE(WaitForLineAt9600(device.slave()));
    device.Write("1234\r");
    EXPECT_EQ(run.WaitForExit(), c.status);
    EXPECT_EQ(Contents(file), c.status == 0 ? "1234\r\n" : "kept\r\n");
  }
  fs::remove_all(folder);
}

// A file this run makes is its own whatever its bits: one that a umask leaves without write bits
// is written all the same.
TEST(DestinationModesTest, ANewFileTheUmaskLeavesReadOnlyIsStillWritten) {
  const fs::path folder = fs::temp_directory_path() / ("scanpipe-umask-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  PseudoTerminal device;
  ScanpipeProcess run({.arguments = {"COM1,scan.txt"},
                       .environment = {{"SCANPIPE_COM1", device.slaveName()}},
                       .workingDirectory = folder,
                       .wrapper = {"/bin/sh", "-c", "umask 0222; exec \"$0\" \"$@\""}});
  ASSERT_TRUE(WaitForLineAt9600(device.slave()));
  device.Write("1234\r");
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_EQ(Contents(folder / "SCAN.TXT"), "1234\r\n");
  EXPECT_EQ(fs::status(folder / "SCAN.TXT").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace scanpipe::testing
