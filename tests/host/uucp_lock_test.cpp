// The UUCP lock files by which minicom, ser2net and cu share a serial device: a live holder's
// keeps scanpipe out, a stale one is neither trusted nor touched, and scanpipe's own lasts as
// long as its claim, whatever ends the run.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host/serial/uucp_lock.h"
#include "tests/host/support/capture_fixture.h"

namespace scanpipe::testing {
namespace {

class UucpLockTest : public CaptureFixture {
 protected:
  void SetUp() override {
    CaptureFixture::SetUp();
    if (::access("/run/lock", W_OK) != 0) GTEST_SKIP() << "/run/lock is not writable here";
    // The device's path below /dev, '/' as '_': /dev/pts/3 is LCK..pts_3.
    std::string name = device_.slaveName().substr(std::string("/dev/").size());
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    lockFile_ = "/run/lock/LCK.." + name;
    // Left by an earlier run on a terminal of the same number that SIGKILL ended.
    std::filesystem::remove(lockFile_);
  }
  void TearDown() override {
    std::filesystem::remove(lockFile_);
    if (holder_ > 0) {
      ::kill(holder_, SIGKILL);
      ::waitpid(holder_, nullptr, 0);
    }
    CaptureFixture::TearDown();
  }
  void LockAs(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    std::ofstream(lockFile_) << text;
  }
  // A process that lives until the test ends (a stand-in for minicom), with the device open or not.
  pid_t StartHolder(bool withDeviceOpen = false) {
    holder_ = ::fork();
    if (holder_ == 0) {
      if (withDeviceOpen && ::open(device_.slaveName().c_str(), O_RDWR | O_NOCTTY) < 0) ::_exit(126);
      ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // until it is sleep by name
    return holder_;
  }

  // As if written an hour ago, long before any process the test started.
  // A few seconds before the holder started, and long after the boot: a start time read from the
  // wrong field of /proc/PID/stat (the boot's, or none) would take the lock for the holder's own.
  static constexpr time_t kBackdated = 5;
  void Backdate() const {
    const timespec now = {std::time(nullptr), 0};
    const timespec times[2] = {now, {now.tv_sec - kBackdated, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, lockFile_.c_str(), times, 0), 0);
  }

  std::string lockFile_;
  pid_t holder_ = -1;
};

TEST_F(UucpLockTest, ALiveHoldersLockIs55NamingItsProgramAndPid) {
  const pid_t holder = StartHolder();
  LockAs(holder);
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"COM1,scan.txt"},
                                                     std::vector<std::string>{"-n", "0", "COM1,scan.txt"}}) {
    ScanpipeProcess run(RunWith(arguments));
    EXPECT_EQ(run.WaitForExit(), 55);
    EXPECT_EQ(errors(), "scanpipe: COM1 is " + device_.slaveName() + ": in use by sleep (PID " +
                            std::to_string(holder) + ", " + lockFile_ + ")\n");
  }
  // The old binary form: the PID as four bytes.
  const std::int32_t binary = holder;
  std::ofstream(lockFile_, std::ios::binary).write(reinterpret_cast<const char*>(&binary), sizeof binary);
  ScanpipeProcess run(RunWith({"COM1,scan.txt"}));
  EXPECT_EQ(run.WaitForExit(), 55);
}

// A link to the device (a by-id name) may be what another program locked: that lock counts too.
TEST_F(UucpLockTest, ALockByTheNameOfALinkToTheDeviceCounts) {
  const std::filesystem::path link = folder_ / "scanner";
  std::filesystem::create_symlink(device_.slaveName(), link);
  const std::string linkLock = "/run/lock/LCK..scanner";
  const pid_t holder = StartHolder();
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(holder));
  std::ofstream(linkLock) << text;
  ScanpipeRun arguments = RunWith({"COM1,scan.txt"});
  arguments.environment["SCANPIPE_COM1"] = link.string();
  ScanpipeProcess run(arguments);
  EXPECT_EQ(run.WaitForExit(), 55);
  std::filesystem::remove(linkLock);
}

// The holder gone, or ended and not yet reaped by its parent (a zombie, which a kill -9 under a
// slow supervisor leaves): either way nothing holds the device.
TEST_F(UucpLockTest, AStaleLockIsNeitherTrustedNorTouched) {
  for (const bool reaped : {true, false}) {
    SCOPED_TRACE(reaped ? "gone" : "zombie");
    std::filesystem::remove(folder_ / "SCAN.TXT");
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    if (reaped) {
      ::waitpid(gone, nullptr, 0);
    } else {
      siginfo_t ended{};
      ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(gone), &ended, WEXITED | WNOWAIT), 0);  // ended, left unreaped
    }
    LockAs(gone);
    const std::string stale = Contents(lockFile_);
    {
      ScanpipeProcess run(RunWith({"COM1,scan.txt"}));
      ASSERT_TRUE(Ready(run));
      device_.Write("A1\r");
      EXPECT_EQ(run.WaitForExit(), 0) << errors();
    }
    EXPECT_EQ(File(), "A1\r\n");
    EXPECT_EQ(Contents(lockFile_), stale);
    if (!reaped) ::waitpid(gone, nullptr, 0);
  }
}

// A PID taken since by an unrelated process: a lock older than that process is not its own.
TEST_F(UucpLockTest, ALockOlderThanTheProcessNowHoldingItsPidIsStale) {
  LockAs(StartHolder());
  Backdate();
  const std::string stale = Contents(lockFile_);
  ScanpipeProcess run(RunWith({"-n", "1", "COM1,scan.txt"}));
  ASSERT_TRUE(WaitUntilReady()) << errors();
  device_.Write("A1\r");
  EXPECT_EQ(run.WaitForExit(), 0) << errors();
  EXPECT_EQ(File(), "A1\r\n");
  EXPECT_EQ(Contents(lockFile_), stale);
  struct stat status {};
  ASSERT_EQ(::stat(lockFile_.c_str(), &status), 0);
  EXPECT_LE(status.st_mtime, std::time(nullptr) - kBackdated) << "the stale lock was touched";
}

// The clock may have been set forward since the holder wrote its lock: one that has the device
// open holds it whatever the times say.
TEST_F(UucpLockTest, AnOldLockWhoseProcessHasTheDeviceOpenStillGives55) {
  const pid_t holder = StartHolder(true);
  LockAs(holder);
  Backdate();
  ScanpipeProcess run(RunWith({"COM1,scan.txt"}));
  EXPECT_EQ(run.WaitForExit(), 55);
  const std::string holderNamed = std::string("in use by sleep (PID ").append(std::to_string(holder)).append(", ");
  EXPECT_NE(errors().find(holderNamed), std::string::npos) << errors();
}

TEST_F(UucpLockTest, TheRunsOwnLockLastsAsLongAsItsClaimWhateverEndsIt) {
  for (const int signal : {0, SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    ScanpipeProcess run(RunWith({"COM1,scan.txt"}));
    ASSERT_TRUE(Ready(run));
    char expected[16];
    std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(run.pid()));
    EXPECT_EQ(Contents(lockFile_), expected);
    if (signal == 0) {
      device_.Write("A1\r");
    } else {
      run.Signal(signal);
    }
    EXPECT_EQ(run.WaitForExit(), signal == 0 ? 0 : 128 + signal);
    EXPECT_FALSE(std::filesystem::exists(lockFile_));
  }
}

// minicom run by root, say, while scanpipe runs as another user: the holder cannot be signalled,
// yet it is alive and the device is its own.
[[noreturn]] void LookForTheLockAsNobody(const char* folder, pid_t holder) {
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
  const host::UucpLockOutcome outcome = host::TakeUucpLock("/dev/null", folder);
  if (!outcome.heldBy) std::_Exit(1);
  std::_Exit(outcome.heldBy->pid == holder && !outcome.taken ? 0 : 2);
}

TEST(UucpLockOtherUserTest, AHolderOfAnotherUserIsAliveThoughItCannotBeSignalled) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root, to be another user than the holder";
  char folder[] = "/tmp/scanpipe-lock-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  ASSERT_EQ(::chmod(folder, 0755), 0);
  const std::string lockFile = std::string(folder) + "/LCK..null";
  const pid_t holder = ::getpid();
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(holder));  // as minicom writes it
  std::ofstream(lockFile) << text;
  // A child of its own rather than a death test, which may run the whole test again in it.
  const pid_t child = ::fork();
  if (child == 0) LookForTheLockAsNobody(folder, holder);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace scanpipe::testing
