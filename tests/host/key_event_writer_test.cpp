// The input events a key plan becomes, read back from a socket pair standing in for /dev/uinput:
// one write per key change (a key's press and release together), SYN_REPORT after each event,
// and no key left down, however the typing ends.

#include "platform/host/keys/uinput/key_event_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/host/process/emergency_write.h"
#include "platform/host/process/exit_signals.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/process/stop_signals.h"
#include "tests/host/support/fake_uinput.h"

namespace scanpipe::host {
namespace {

using namespace std::chrono_literals;
using testing::FakeUinput;
using testing::KeyName;

const KeyPlan kShiftedAThenB = {{{KEY_LEFTSHIFT}, KEY_A}, {{}, KEY_B}};

TEST(KeyEventWriterTest, EachKeyChangeIsOneWriteWithAReportAfterEachEvent) {
  FakeUinput device;
  KeyEventWriter writer(device.typed, "/dev/uinput", 0ms);
  ASSERT_TRUE(writer.Type({{{KEY_LEFTSHIFT}, KEY_A}, {{}, KEY_B}, {{KEY_LEFTCTRL, KEY_RIGHTALT}, KEY_9}}));
  const char* const expected[] = {
      "shift down, SYN",
      "a down, SYN, a up, SYN",
      "shift up, SYN",
      "b down, SYN, b up, SYN",
      "ctrl down, SYN",
      "altgr down, SYN",
      "9 down, SYN, 9 up, SYN",
      "altgr up, SYN",
      "ctrl up, SYN",
  };
  for (const char* write : expected) EXPECT_EQ(device.NextWrite(), write);
  EXPECT_EQ(device.NextWrite(0), "");
  // Nothing is left for a signal to release once the keys are up.
  RunEmergencyWrites();
  EXPECT_EQ(device.NextWrite(0), "");
}

TEST(KeyEventWriterTest, ADeviceThatRefusesTheKeysFailsWithItsCause) {
  const int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  ClearFailureCause();
  KeyEventWriter writer(readOnly, "/dev/uinput", 0ms);
  EXPECT_FALSE(writer.Type(kShiftedAThenB));
  EXPECT_EQ(FailureCause().value_or(""), "the keys typed into /dev/uinput: Bad file descriptor");
  ::close(readOnly);
}

// A child types slowly (a pause after every key change) and is killed with a key held down: the
// stream it leaves behind has every key up, the last pressed first.
TEST(KeyEventWriterTest, ASignalMidFieldReleasesEveryHeldKey) {
  struct Case {
    KeyPlan plan;
    std::string killAfter;  // the write after which the signal comes
    std::vector<std::string> releases;
    int signal;
    bool held = false;  // the stop signals held outside waits, as a run holds them
  };
  const Case cases[] = {
      {{{{KEY_LEFTSHIFT}, KEY_A}, {{KEY_LEFTSHIFT}, KEY_B}}, "shift down, SYN", {"shift up, SYN"}, SIGTERM},
      {{{{KEY_LEFTCTRL, KEY_RIGHTALT}, KEY_9}}, "altgr down, SYN", {"altgr up, SYN", "ctrl up, SYN"}, SIGTERM},
      {{{{KEY_LEFTCTRL, KEY_RIGHTALT}, KEY_9}}, "altgr down, SYN", {"altgr up, SYN", "ctrl up, SYN"}, SIGINT, true},
      // Between strokes nothing is down, and nothing is written.
      {{{{}, KEY_A}, {{}, KEY_B}}, "a down, SYN, a up, SYN", {}, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.killAfter);
    FakeUinput device;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      InstallExitSignalHandlers();
      std::optional<StopSignalHold> hold;
      if (c.held) hold.emplace();
      KeyEventWriter writer(device.typed, "/dev/uinput", 2s);
      ::_exit(writer.Type(c.plan) ? 0 : 1);
    }
    ::close(device.typed);
    device.typed = -1;
    // The keys down as the input layer sees them, which ignores the release of a key that is up:
    // the signal may come after a key's release went out and before it was struck off the
    // emergency writes.
    std::set<std::string> down;
    const auto keyOf = [](const std::string& write) { return write.substr(0, write.find(' ')); };
    std::string write;
    do {
      write = device.NextWrite();
      if (write == keyOf(write) + " down, SYN") down.insert(keyOf(write));
      if (write == keyOf(write) + " up, SYN") down.erase(keyOf(write));
    } while (!write.empty() && write != c.killAfter);
    ASSERT_EQ(write, c.killAfter);
    ::kill(child, c.signal);
    std::vector<std::string> releases;
    while (!(write = device.NextWrite()).empty()) {  // to the end of the stream: the child has gone
      EXPECT_EQ(write, keyOf(write) + " up, SYN");
      if (down.erase(keyOf(write)) == 1) releases.push_back(write);
    }
    EXPECT_EQ(releases, c.releases);
    EXPECT_TRUE(down.empty());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
  }
}

}  // namespace
}  // namespace scanpipe::host
