// A capture under a service manager, with the real binary and a datagram socket the test reads
// as the manager would: ready once the port is open, a status line that follows the fields and
// the spool, watchdog pings from the halt that stop when the run is made to hang, the stop; and
// diagnostics that carry their priority only when standard error is the journal's stream.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/support/capture_fixture.h"
#include "tests/host/support/field_collector.h"
#include "tests/host/support/loopback_server_process.h"
#include "tests/host/support/mosquitto_broker.h"

namespace scanpipe::testing {
namespace {

using namespace std::chrono_literals;

// The manager's end: a datagram socket bound to a path of the folder, or to an abstract name.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& name) : name_(name) {
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (name[0] == '@' ? 0 : 1));
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address), size) != 0) ADD_FAILURE() << "bind " << name;
  }
  ~NotifySocket() {
    ::close(socket_);
    if (name_[0] == '/') ::unlink(name_.c_str());
  }
  const std::string& name() const { return name_; }

  // The next datagram within `bound`.
  std::optional<std::string> Next(std::chrono::milliseconds bound) {
    pollfd ready{socket_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(bound.count())) != 1) return std::nullopt;
    char buffer[4096];
    const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
    if (got < 0) return std::nullopt;
    std::string datagram(buffer, static_cast<std::size_t>(got));
    received_.push_back(datagram);
    return datagram;
  }
  // Datagrams until one holds `text`; false when none did within `bound`.
  bool Until(const std::string& text, std::chrono::milliseconds bound = kPromptly) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      const std::optional<std::string> datagram = Next(left);
      if (!datagram) return false;
      if (datagram->find(text) != std::string::npos) return true;
    }
  }
  // How many pings arrive within `span`.
  int PingsWithin(std::chrono::milliseconds span) {
    int pings = 0;
    const auto deadline = std::chrono::steady_clock::now() + span;
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
      const std::optional<std::string> datagram = Next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + 1ms);
      if (datagram && *datagram == "WATCHDOG=1") ++pings;
    }
    return pings;
  }
  std::string received() const {
    std::string all;
    for (const std::string& datagram : received_) all += "[" + datagram + "] ";
    return all;
  }

 private:
  std::string name_;
  int socket_ = -1;
  std::vector<std::string> received_;
};

class ServiceNoticeTest : public CaptureFixture {
 protected:
  ScanpipeRun Notifying(const std::string& socket, std::vector<std::string> arguments,
                        std::map<std::string, std::string> more = {}) {
    ScanpipeRun run = RunWith(std::move(arguments));
    run.environment["NOTIFY_SOCKET"] = socket;
    for (const auto& [name, value] : more) run.environment[name] = value;
    return run;
  }
};

TEST_F(ServiceNoticeTest, ReadyOnceThePortIsOpenThenTheStatusFollowsTheFieldsAndTheStopIsSaid) {
  for (const std::string& name : {(folder_ / "notify").string(), "@scanpipe-notify-" + std::to_string(::getpid())}) {
    SCOPED_TRACE(name);
    NotifySocket manager(name);
    ScanpipeProcess run(Notifying(name, {"-n", "0", "COM1,SCAN.TXT"}));
    ASSERT_TRUE(manager.Until("READY=1")) << manager.received() << errors();
    EXPECT_NE(manager.received().find("READY=1\nSTATUS=waiting for fields on " + device_.slaveName() + "; no field yet"),
              std::string::npos)
        << manager.received();
    // Ready means the port's line is set: what the device sends now is read.
    ASSERT_TRUE(WaitUntilReady());
    device_.Write("12\r");
    ASSERT_TRUE(manager.Until("STATUS=waiting for fields on " + device_.slaveName() + "; last field ")) << manager.received();
    EXPECT_EQ(File(), "12\r\n");
    run.Signal(SIGTERM);
    EXPECT_TRUE(manager.Until("STOPPING=1")) << manager.received();
    EXPECT_EQ(run.WaitForExit(), 0) << errors();
  }
}

// The pings come from the halt's own wait: a run waiting for a field pings, one stopped cold
// does not, and a watchdog meant for another process is not this run's.
TEST_F(ServiceNoticeTest, TheWatchdogIsPingedFromTheWaitAndNotByARunThatHangs) {
  NotifySocket manager((folder_ / "notify").string());
  ScanpipeProcess run(Notifying(manager.name(), {"-n", "0", "COM1,SCAN.TXT"}, {{"WATCHDOG_USEC", "200000"}}));
  ASSERT_TRUE(manager.Until("READY=1")) << manager.received();
  // Every 100 ms while it waits for a field: about ten in a second, none of them skipped for long.
  EXPECT_GE(manager.PingsWithin(1000ms), 6) << manager.received();
  run.Signal(SIGSTOP);
  manager.PingsWithin(100ms);  // one sent before the stop took hold
  EXPECT_EQ(manager.PingsWithin(600ms), 0) << manager.received();
  run.Signal(SIGCONT);
  EXPECT_GE(manager.PingsWithin(1000ms), 6) << manager.received();
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(), 0) << errors();

  // A run that waits for its device (-r) waits in no halt; between its looks for the device
  // the pings go on, and it is not ready.
  NotifySocket waiting((folder_ / "waiting").string());
  ScanpipeRun absent = Notifying(waiting.name(), {"-r", "-n", "0", "COM1,SCAN.TXT"}, {{"WATCHDOG_USEC", "2000000"}});
  absent.environment["SCANPIPE_COM1"] = (folder_ / "no-such-device").string();
  ScanpipeProcess awaiting(absent);
  EXPECT_GE(waiting.PingsWithin(3500ms), 2) << waiting.received() << errors();
  EXPECT_EQ(waiting.received().find("READY=1"), std::string::npos) << waiting.received();
  awaiting.Signal(SIGTERM);
  EXPECT_EQ(awaiting.WaitForExit(), 0) << errors();

  NotifySocket other((folder_ / "other").string());
  ScanpipeProcess foreign(Notifying(other.name(), {"-n", "0", "COM1,SCAN.TXT"},
                                    {{"WATCHDOG_USEC", "200000"}, {"WATCHDOG_PID", "1"}}));
  ASSERT_TRUE(other.Until("READY=1")) << other.received();
  EXPECT_EQ(other.PingsWithin(500ms), 0) << other.received();
}

// The count of fields in the spool falls as the broker acknowledges them, which the run hears
// of only from the broker.
TEST_F(ServiceNoticeTest, TheStatusCountsTheSpoolDownAsTheBrokerAcknowledges) {
  REQUIRE_SERVER(MosquittoBroker::Available(), "mosquitto (Debian package mosquitto)");
  MosquittoBroker broker;
  broker.Pause();
  NotifySocket manager((folder_ / "notify").string());
  const std::string url = "mqtt://127.0.0.1:" + std::to_string(broker.port()) + "/scans/line";
  ScanpipeProcess run(Notifying(manager.name(), {"--publish", url, "--spool", (folder_ / "spool").string(), "-n", "0",
                                                 "COM1,SCAN.TXT"}));
  ASSERT_TRUE(manager.Until("READY=1")) << manager.received() << errors();
  ASSERT_TRUE(WaitUntilReady());
  device_.Write("F1\r");
  ASSERT_TRUE(manager.Until("; 1 in the spool; last field ")) << manager.received() << errors();
  broker.Resume();
  EXPECT_TRUE(manager.Until("; 0 in the spool; last field ", 30'000ms)) << manager.received() << errors();
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitForExit(), 0) << errors();
}

// A line's priority for the journal, only on the journal's own stream: the same file named by
// another device and inode gets the plain line.
TEST_F(ServiceNoticeTest, DiagnosticsCarryTheirPriorityOnlyOnTheJournalsStream) {
  for (const bool journal : {true, false}) {
    SCOPED_TRACE(journal ? "the journal's stream" : "another stream");
    ScanpipeRun settings = RunWith({"--no-such-option", "COM1"});
    struct stat status{};
    ASSERT_EQ(::stat(settings.standardErrorFile.c_str(), &status), 0);
    settings.environment["JOURNAL_STREAM"] =
        std::to_string(status.st_dev) + ":" + std::to_string(journal ? status.st_ino : status.st_ino + 1);
    ScanpipeProcess run(settings);
    EXPECT_EQ(run.WaitForExit(), 2);
    EXPECT_EQ(errors().rfind(journal ? "<3>scanpipe: " : "scanpipe: ", 0), 0u) << errors();
  }
}

}  // namespace
}  // namespace scanpipe::testing
