// Links planted where a run as root writes its field: followed only when the caller or the
// folder's owner made them, whatever fs.protected_symlinks says, and never picked by the caseless
// match when another user made them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/support/line_speed.h"
#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"

namespace scanpipe::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kRoot = 0;
constexpr uid_t kNobody = 65534;
constexpr uid_t kThirdUser = 54321;  // a user with no entry of its own: ownership is a number
constexpr const char* kKept = "precious\n";
constexpr const char* kStrace = "/usr/bin/strace";

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
  std::optional<int> status;
  std::string cause;  // standard error
};

class PlantedLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != kRoot) GTEST_SKIP() << "planting another user's link takes root";
    base_ = fs::temp_directory_path() / ("scanpipe-links-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(base_ / "outside");
    std::ofstream(Target(), std::ios::binary) << kKept;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  fs::path Target() const { return base_ / "outside" / "target"; }

  // A fresh folder with the mode and owner given, holding `link` made by `linkOwner`.
  fs::path FolderWithLink(const std::string& name, mode_t mode, uid_t folderOwner, const std::string& link,
                          uid_t linkOwner, const fs::path& target = {}) const {
    const fs::path folder = base_ / name;
    fs::create_directory(folder);
    EXPECT_EQ(::chown(folder.c_str(), folderOwner, folderOwner), 0);
    EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
    fs::create_symlink(target.empty() ? Target() : target, folder / link);
    EXPECT_EQ(::lchown((folder / link).c_str(), linkOwner, linkOwner), 0);
    return folder;
  }

  // One run of `command` in `folder`, the field sent once the line is programmed; `during`, if
  // given, runs once the field is on its way.
  static Outcome Transfer(const fs::path& folder, const std::string& command, std::vector<std::string> wrapper = {},
                          const std::function<void()>& during = {}) {
    PseudoTerminal device;
    std::map<std::string, std::string> environment{{"SCANPIPE_COM1", device.slaveName()}};
    if (!wrapper.empty()) environment["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1";
    ScanpipeProcess run({.arguments = {command},
                         .environment = environment,
                         .workingDirectory = folder,
                         .standardErrorPipe = true,
                         .wrapper = std::move(wrapper)});
    if (!WaitForLineAt9600(device.slave())) return {};
    device.Write("1234\r");
    if (during) during();
    Outcome outcome;
    outcome.status = run.WaitForExit();
    outcome.cause = run.errorPiped();
    return outcome;
  }

  fs::path base_;
};

TEST_F(PlantedLinkTest, ALinkIsFollowedOnlyWhenTheCallerOrTheFolderOwnerMadeIt) {
  struct Case {
    const char* what;
    mode_t folderMode;
    uid_t folderOwner;
    const char* link;  // the entry `scan.txt` finds
    uid_t linkOwner;
    bool followed;
  };
  const Case cases[] = {
      {"sticky folder, another user's link", 01777, kRoot, "SCAN.TXT", kNobody, false},
      {"sticky folder, the caller's own link", 01777, kRoot, "SCAN.TXT", kRoot, true},
      {"another user's folder, its owner's link", 0755, kNobody, "SCAN.TXT", kNobody, true},
      {"another user's folder, a third user's link", 0777, kNobody, "SCAN.TXT", kThirdUser, false},
      {"another user's folder, the caller's own link", 0755, kNobody, "SCAN.TXT", kRoot, true},
      {"sticky folder, another user's link in another case", 01777, kRoot, "ScAn.TxT", kNobody, false},
      {"sticky folder, the caller's own link in another case", 01777, kRoot, "ScAn.TxT", kRoot, true},
  };
  int folders = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(Target(), std::ios::binary | std::ios::trunc) << kKept;
    const fs::path folder =
        FolderWithLink("folder" + std::to_string(++folders), c.folderMode, c.folderOwner, c.link, c.linkOwner);
    const Outcome run = Transfer(folder, "COM1,scan.txt");
    const bool exactName = std::string(c.link) == "SCAN.TXT";
    if (c.followed) {
      EXPECT_EQ(run.status, 0) << run.cause;
      EXPECT_EQ(Contents(Target()), "1234\r\n");
    } else if (exactName) {
      // The name given is the link itself: refused, with its cause.
      EXPECT_EQ(run.status, 75);
      EXPECT_NE(run.cause.find("SCAN.TXT is a link made by neither this user nor the folder's owner"),
                std::string::npos)
          << run.cause;
      EXPECT_EQ(Contents(Target()), kKept);
    } else {
      // Another user's link in another case is no match: the run makes its own file.
      EXPECT_EQ(run.status, 0) << run.cause;
      EXPECT_EQ(Contents(Target()), kKept);
      EXPECT_EQ(Contents(folder / "SCAN.TXT"), "1234\r\n");
      EXPECT_TRUE(fs::is_symlink(folder / c.link));
    }
  }
  // The caller's own link to a file not made yet: followed, the file made through it.
  const fs::path unmade = base_ / "outside" / "unmade";
  const fs::path folder = FolderWithLink("own-unmade", 01777, kRoot, "SCAN.TXT", kRoot, unmade);
  const Outcome run = Transfer(folder, "COM1,scan.txt");
  EXPECT_EQ(run.status, 0) << run.cause;
  EXPECT_EQ(Contents(unmade), "1234\r\n");
}

// A link planted between the run's look at the name and its open: over a name that was not there
// (the new file is made only where nothing stands) and over an existing file (the open follows
// no link that was not there when it looked); either way it is looked up in its turn and refused.
// Each look at the name is made to take a second, and the link put in place half way through the
// second look, after it found what it found; a run slower to start meets the link in an earlier
// look, with the same outcome.
TEST_F(PlantedLinkTest, ALinkPlantedWhileTheRunOpensItsFileIsNotFollowed) {
  if (!fs::exists(kStrace)) GTEST_SKIP() << "needs strace to slow the look-up down";
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing file" : "where the new file goes");
    std::ofstream(Target(), std::ios::binary | std::ios::trunc) << kKept;
    const fs::path folder = base_ / (existing ? "sticky-existing" : "sticky-new");
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    const fs::path name = folder / "SCAN.TXT";
    if (existing) std::ofstream(name, std::ios::binary) << "old\r\n";
    const fs::path planted = folder / "planted";
    fs::create_symlink(Target(), planted);
    ASSERT_EQ(::lchown(planted.c_str(), kNobody, kNobody), 0);
    const Outcome run = Transfer(folder, "COM1,scan.txt",
                                 {kStrace, "-f", "-qq", "-o", "/dev/null", "-P", name.string(), "-e",
                                  "inject=newfstatat,lstat:delay_exit=1000000"},
                                 [&] {
                                   std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                                   fs::rename(planted, name);
                                 });
    EXPECT_EQ(run.status, 75) << run.cause;
    EXPECT_EQ(Contents(Target()), kKept);
  }
}

}  // namespace
}  // namespace scanpipe::testing
