// -r on a socat cable unplugged and plugged in again, and on one not plugged in yet at the
// start: waited for, opened again with its settings, a line when it goes and one when it is back.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "tests/host/support/capture_fixture.h"
#include "tests/host/support/line_speed.h"

namespace scanpipe::testing {
namespace {

using namespace std::chrono_literals;

// socat as the cable: `dev` is the end scanpipe opens, `peer` the device's.
class Cable {
 public:
  explicit Cable(const std::filesystem::path& folder) : dev_(folder / "dev"), peer_(folder / "peer") {}
  ~Cable() { Unplug(); }
  // socat makes the device's end first, settles its line, then makes the peer's: with both names
  // there, the cable is whole. A run started before that would find no device and end with 68.
  ::testing::AssertionResult PlugIn() {
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string a = "pty,raw,echo=0,link=" + dev_.string();
      const std::string b = "pty,raw,echo=0,link=" + peer_.string();
      ::execl("/usr/bin/socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + kPromptly;
    while (!std::filesystem::exists(dev_) || !std::filesystem::exists(peer_)) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return ::testing::AssertionFailure() << "socat ended before it made the cable";
      }
      if (std::chrono::steady_clock::now() > deadline) return ::testing::AssertionFailure() << "socat made no cable";
      std::this_thread::sleep_for(2ms);
    }
    return ::testing::AssertionSuccess();
  }
  void Unplug() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Once the run has set the line: the device sends `bytes`. A plain user is refused the line
  // the run holds exclusively, which it takes once the line is raw; root reads its speed back.
  ::testing::AssertionResult Send(const std::string& bytes) const {
    const int watch = ::open(dev_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (watch < 0 && errno != EBUSY) return ::testing::AssertionFailure() << "the run's end: " << std::strerror(errno);
    const bool ready = watch < 0 || WaitForLineAt9600(watch);
    if (watch >= 0) ::close(watch);
    if (!ready) return ::testing::AssertionFailure() << "the run never set the line";
    const int device = ::open(peer_.c_str(), O_WRONLY | O_NOCTTY);
    if (device < 0) return ::testing::AssertionFailure() << "the device's end: " << std::strerror(errno);
    const bool sent = ::write(device, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(device);
    return sent ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "the device's write was cut short";
  }
  const std::filesystem::path& dev() const { return dev_; }

 private:
  std::filesystem::path dev_;
  std::filesystem::path peer_;
  pid_t pid_ = -1;
};

class CaptureReconnectTest : public CaptureFixture {
 protected:
  bool WaitUntilSaid(const std::string& line) const {
    const auto deadline = std::chrono::steady_clock::now() + kPromptly;
    while (errors().find(line) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
    }
    return errors().find(line) != std::string::npos;
  }
};

// Said of the port as it was given: COM1, or the device form's path.
TEST_F(CaptureReconnectTest, ACableNotThereYetAndUnpluggedIsWaitedForAndTheCaptureGoesOn) {
  for (const bool deviceForm : {false, true}) {
    SCOPED_TRACE(deviceForm ? "DEVICE scan.txt" : "COM1,scan.txt");
    Cable cable(folder_);
    // Two fields: the read the unplugging cut short is not one of them.
    ScanpipeRun arguments = RunWith(deviceForm ? std::vector<std::string>{"-r", "-n", "2", cable.dev().string(), "scan.txt"}
                                               : std::vector<std::string>{"-r", "-n", "2", "COM1,scan.txt"});
    arguments.environment = {{"SCANPIPE_COM1", cable.dev().string()}};
    const std::string port = deviceForm ? cable.dev().string() : "COM1";
    const char* file = deviceForm ? "scan.txt" : "SCAN.TXT";
    ScanpipeProcess run(arguments);
    ASSERT_TRUE(WaitUntilSaid("scanpipe: " + port + " is not there: waiting for it\n")) << errors();
    ASSERT_TRUE(cable.PlugIn());
    ASSERT_TRUE(WaitUntilSaid("scanpipe: " + port + " is there\n"));
    ASSERT_TRUE(cable.Send("A1\r"));
    ASSERT_TRUE(WaitUntilFileHolds("A1\r\n", file));
    cable.Unplug();
    ASSERT_TRUE(WaitUntilSaid("scanpipe: " + port + " went away: waiting for it to come back\n"));
    const auto pluggedIn = std::chrono::steady_clock::now();
    ASSERT_TRUE(cable.PlugIn());
    ASSERT_TRUE(WaitUntilSaid("scanpipe: " + port + " is back\n"));
    // Seen as the node appears, not at the next try a second on.
    EXPECT_LT(std::chrono::steady_clock::now() - pluggedIn, 700ms);
    ASSERT_TRUE(cable.Send("B2\r"));
    ASSERT_TRUE(WaitUntilFileHolds("A1\r\nB2\r\n", file));
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(errors(), "scanpipe: " + port + " is not there: waiting for it\n" + "scanpipe: " + port + " is there\n" +
                            "scanpipe: " + port + " went away: waiting for it to come back\n" + "scanpipe: " + port +
                            " is back\n");
  }
}

// --dedupe's window is the run's: a repeat after the cable came back is still one.
TEST_F(CaptureReconnectTest, DedupesWindowOutlastsAReconnect) {
  Cable cable(folder_);
  ASSERT_TRUE(cable.PlugIn());
  ScanpipeRun arguments = RunWith({"-r", "-n", "2", "--dedupe", "600", "COM1,scan.txt"});
  arguments.environment = {{"SCANPIPE_COM1", cable.dev().string()}};
  ScanpipeProcess run(arguments);
  ASSERT_TRUE(cable.Send("A1\r"));
  ASSERT_TRUE(WaitUntilFileHolds("A1\r\n"));
  cable.Unplug();
  ASSERT_TRUE(WaitUntilSaid("scanpipe: COM1 went away: waiting for it to come back\n"));
  ASSERT_TRUE(cable.PlugIn());
  ASSERT_TRUE(WaitUntilSaid("scanpipe: COM1 is back\n"));
  ASSERT_TRUE(cable.Send("A1\rB2\r"));
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_EQ(File(), "A1\r\nB2\r\n");
  EXPECT_NE(errors().find("scanpipe: field \"A1\" dropped: "), std::string::npos) << errors();
}

TEST_F(CaptureReconnectTest, AStopEndsTheWaitAndWithoutRTheCableGoingIs57) {
  {
    Cable cable(folder_);
    ScanpipeRun arguments = RunWith({"-r", "-n", "0", "COM1,scan.txt"});
    arguments.environment = {{"SCANPIPE_COM1", cable.dev().string()}};
    ScanpipeProcess run(arguments);
    ASSERT_TRUE(WaitUntilSaid("waiting for it"));
    run.Signal(SIGINT);
    EXPECT_EQ(run.WaitForExit(), 0);
  }
  for (const bool plugged : {false, true}) {
    SCOPED_TRACE(plugged);
    Cable cable(folder_);
    if (plugged) {
      ASSERT_TRUE(cable.PlugIn());
    }
    ScanpipeRun arguments = RunWith({"-n", "0", "COM1,scan.txt"});
    arguments.environment = {{"SCANPIPE_COM1", cable.dev().string()}};
    ScanpipeProcess run(arguments);
    if (plugged) {
      ASSERT_TRUE(cable.Send("A1\r"));
      ASSERT_TRUE(WaitUntilFileHolds("A1\r\n"));
      cable.Unplug();
    }
    EXPECT_EQ(run.WaitForExit(), plugged ? 57 : 68);
  }
}

// A stop that comes while an open is failing ends the run then, not after the wait for the device.
TEST_F(CaptureReconnectTest, AStopDuringAFailingOpenEndsTheRunAtOnce) {
  // A server that takes the connection and never answers the negotiation.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ScanpipeRun arguments = RunWith({"-r", "-n", "0", "COM1,scan.txt"});
  arguments.environment = {{"SCANPIPE_COM1", std::string("rfc2217://127.0.0.1:").append(std::to_string(ntohs(address.sin_port)))}};
  ScanpipeProcess run(arguments);
  pollfd connected{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&connected, 1, static_cast<int>(kPromptly.count())), 1);
  const int client = ::accept(listener, nullptr, nullptr);
  run.Signal(SIGINT);
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_EQ(run.WaitForExit(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 700ms);
  ::close(client);
  ::close(listener);
}

}  // namespace
}  // namespace scanpipe::testing
