// Whose spool: the real binary refuses a spool folder that another user owns or may write, or
// that holds a link, a FIFO or a segment named past the last seq, with 75 and a line naming
// what is wrong, at once and touching nothing; a flush of a spool that is not there makes none.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/host/spool/spool.h"
#include "tests/host/support/capture_fixture.h"
#include "tests/host/support/free_loopback_port.h"

namespace scanpipe::testing {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

class SpoolOwnerTest : public CaptureFixture {
 protected:
  void SetUp() override {
    CaptureFixture::SetUp();
    spool_ = folder_ / "spool";
    url_ = "mqtt://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/scans/COM1";
  }
  std::optional<int> Flush() {
    ScanpipeProcess run(RunWith({"--publish", url_, "--spool", spool_.string(), "--flush"}));
    return run.WaitForExit(5s);
  }
  std::filesystem::path spool_;
  std::string url_;
};

TEST_F(SpoolOwnerTest, AFolderThatIsNotThisUsersAloneIsRefusedWith75AndLeftAsItWas) {
  const std::string segment = "00000000000000000001.seg";
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& spool, const std::filesystem::path& victim)> tamper;
    std::string said;  // after "spool FOLDER: "
    bool rootOnly;
  };
  const std::vector<Case> cases = {
      {"the folder another user's", [](auto& s, auto&) { ASSERT_EQ(::chown(s.c_str(), kNobody, kNobody), 0); },
       "the folder is owned by user 65534, not this run's", true},
      {"the folder open to its group", [](auto& s, auto&) { std::filesystem::permissions(s, std::filesystem::perms(0770)); },
       "the folder may be written by other users", false},
      {"a segment open to all", [&](auto& s, auto&) { std::filesystem::permissions(s / segment, std::filesystem::perms(0606)); },
       "its entry " + segment + " may be written by other users", false},
      {"a segment another user's", [&](auto& s, auto&) { ASSERT_EQ(::chown((s / segment).c_str(), kNobody, 0), 0); },
       "its entry " + segment + " is owned by user 65534, not this run's", true},
      {"a link planted as a segment", [](auto& s, auto& v) { std::filesystem::create_symlink(v, s / "00000000000000000009.seg"); },
       "its entry 00000000000000000009.seg is a symbolic link", false},
      {"a link in place of the lock", [](auto& s, auto& v) {
         std::filesystem::remove(s / "lock");
         std::filesystem::create_symlink(v, s / "lock");
       }, "its entry lock is a symbolic link", false},
      {"a link at the id's new name", [](auto& s, auto& v) { std::filesystem::create_symlink(v, s / "id.new"); },
       "its entry id.new is a symbolic link", false},
      {"a FIFO named as a segment", [](auto& s, auto&) { ASSERT_EQ(::mkfifo((s / "00000000000000000009.seg").c_str(), 0600), 0); },
       "its entry 00000000000000000009.seg is not a regular file", false},
      {"a segment named past the last seq", [](auto& s, auto&) {
         std::filesystem::copy_file(s / "00000000000000000001.seg", s / "18446744073709551616.seg");
       }, "its entry 18446744073709551616.seg names a seq past the last one (18446744073709551615)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.rootOnly && ::geteuid() != 0) continue;
    std::filesystem::remove_all(spool_);
    {
      host::SpoolOpen open = host::Spool::Open(spool_.string());
      ASSERT_TRUE(open.spool) << open.cause;
      ASSERT_TRUE(open.spool->Append({2026, 12, 24, 10, 15, 3, 7, 60}, "4006381333931"));
    }
    const std::filesystem::path victim = folder_ / "victim";
    Put("precious\n", "victim");
    std::filesystem::permissions(victim, std::filesystem::perms(0600));
    c.tamper(spool_, victim);
    const auto before = std::filesystem::last_write_time(spool_ / segment);
    EXPECT_EQ(Flush(), 75) << "not refused at once";
    EXPECT_EQ(errors(), "scanpipe: spool " + spool_.string() + ": " + c.said + "\n");
    EXPECT_EQ(File("victim"), "precious\n");
    EXPECT_EQ(std::filesystem::last_write_time(spool_ / segment), before);
  }
}

TEST_F(SpoolOwnerTest, AFlushOfASpoolThatIsNotThereEndsWith3AndMakesNone) {
  EXPECT_EQ(Flush(), 3);
  EXPECT_EQ(errors(), "scanpipe: spool " + spool_.string() + " does not exist: nothing to send\n");
  EXPECT_FALSE(std::filesystem::exists(spool_));
}

}  // namespace
}  // namespace scanpipe::testing
