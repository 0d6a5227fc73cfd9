// Ctrl+C at each stage of a network port's open and close ends the run at once: the name lookup,
// the connect, the telnet negotiation, the purge and the release each wait for seconds when the
// other side is silent, and none of them may hold the stop signals.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/support/busy_cores.h"
#include "tests/host/support/loopback_server_process.h"
#include "tests/host/support/network_namespace.h"
#include "tests/host/support/scanpipe_process.h"
#include "tests/host/support/scripted_com_port_server.h"

namespace scanpipe::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A loopback socket bound to a free port of the given type; its port through port().
class BoundSocket {
 public:
  BoundSocket(int type, std::uint16_t port = 0) {
    fd_ = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(port);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0) throw std::runtime_error("bind");
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~BoundSocket() { ::close(fd_); }
  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

bool Readable(int fd, std::chrono::milliseconds bound) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, static_cast<int>(bound.count())) == 1;
}

// A listener whose accept queue is full: the kernel drops further SYNs, so a connect waits.
class FullBacklog {
 public:
  FullBacklog() : listener_(SOCK_STREAM) {
    ::listen(listener_.fd(), 0);
    for (int i = 0; i < 8; ++i) {
      const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      clients_.push_back(client);
      const sockaddr_in address = Loopback(listener_.port());
      ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      pollfd done{client, POLLOUT, 0};
      if (::poll(&done, 1, 200) == 0) break;  // this one waits: the queue is full
    }
  }
  ~FullBacklog() {
    for (const int client : clients_) ::close(client);
  }
  std::uint16_t port() const { return listener_.port(); }

 private:
  BoundSocket listener_;
  std::vector<int> clients_;
};

// One stage: makes the silent other side, starts the run, returns once the run is in the stage.
// A server that has had a put-back registered reads what the signal sends it and closes, as
// ser2net does; `afterSignal` does that while the test waits for the end.
struct Stage {
  const char* name;
  bool needsNamespace;
  std::function<std::unique_ptr<ScanpipeProcess>(std::vector<std::shared_ptr<void>>& keep,
                                                 std::function<void()>& afterSignal)>
      start;
};

ScanpipeRun RunOn(const std::string& url, std::vector<std::string> wrapper = {}) {
  return {.arguments = {"COM1,CON"}, .environment = {{"SCANPIPE_COM1", url}},
          .standardOutput = StandardOutput::kPipe, .wrapper = std::move(wrapper)};
}

std::string Rfc2217At(std::uint16_t port) { return "rfc2217://127.0.0.1:" + std::to_string(port); }

const Stage kStages[] = {
    {"the name lookup, its resolver silent", true,
     [](std::vector<std::shared_ptr<void>>& keep, std::function<void()>& /*afterSignal*/) {
       auto space = std::make_shared<NetworkNamespace>("dns");
       space->SetResolver("nameserver 127.0.0.1\noptions timeout:5 attempts:3\n");
       std::shared_ptr<BoundSocket> resolver;
       space->Enter([&] { resolver = std::make_shared<BoundSocket>(SOCK_DGRAM, 53); });
       keep = {space, resolver};
       auto run = std::make_unique<ScanpipeProcess>(RunOn("rfc2217://device-server.scanpipe-test:4001", space->Wrapper()));
       EXPECT_TRUE(Readable(resolver->fd(), kPromptly)) << "no query reached the resolver";
       return run;
     }},
    {"the connect, its SYN dropped", false,
     [](std::vector<std::shared_ptr<void>>& keep, std::function<void()>& /*afterSignal*/) {
       auto backlog = std::make_shared<FullBacklog>();
       keep = {backlog};
       auto run = std::make_unique<ScanpipeProcess>(RunOn(Rfc2217At(backlog->port())));
       std::this_thread::sleep_for(300ms);  // nothing shows the attempt; the bound is 4 s
       return run;
     }},
    {"the telnet negotiation, unanswered", false,
     [](std::vector<std::shared_ptr<void>>& keep, std::function<void()>& /*afterSignal*/) {
       auto listener = std::make_shared<BoundSocket>(SOCK_STREAM);
       ::listen(listener->fd(), 1);
       auto run = std::make_unique<ScanpipeProcess>(RunOn(Rfc2217At(listener->port())));
       EXPECT_TRUE(Readable(listener->fd(), kPromptly));
       auto accepted = std::shared_ptr<int>(new int(::accept4(listener->fd(), nullptr, nullptr, SOCK_CLOEXEC)),
                                            [](int* fd) { ::close(*fd); delete fd; });
       EXPECT_TRUE(Readable(*accepted, kPromptly));  // its WILL COM-PORT-OPTION
       keep = {listener, accepted};
       return run;
     }},
    {"the purge, unanswered", false,
     [](std::vector<std::shared_ptr<void>>& keep, std::function<void()>& afterSignal) {
       auto server = std::make_shared<ScriptedComPortServer>(ScriptedComPortServer::Behaviour{.ignorePurge = true});
       keep = {server};
       auto run = std::make_unique<ScanpipeProcess>(RunOn(server->url()));
       EXPECT_TRUE(server->ServeOpen(kPromptly));
       afterSignal = [server] { server->ServeUntilClosed(kPromptly); };
       return run;
     }},
    {"the release, unanswered", false,
     [](std::vector<std::shared_ptr<void>>& keep, std::function<void()>& afterSignal) {
       auto server = std::make_shared<ScriptedComPortServer>();
       keep = {server};
       auto run = std::make_unique<ScanpipeProcess>(RunOn(server->url()));
       EXPECT_TRUE(server->ServeOpen(kPromptly));
       server->SendData("1\r");
       EXPECT_TRUE(server->ServeUntilReleasing(kPromptly));
       afterSignal = [server] { server->ServeUntilClosed(kPromptly); };
       return run;
     }},
};

// Each stage waits a second or more for a silent peer; a stop held until the wait is over
// shows as an end that late. Half a second leaves room for a loaded machine.
constexpr auto kAtOnce = 500ms;

void StopEachStage(bool namespaces) {
  for (const Stage& stage : kStages) {
    if (stage.needsNamespace && !namespaces) continue;
    SCOPED_TRACE(stage.name);
    std::vector<std::shared_ptr<void>> keep;
    std::function<void()> afterSignal = [] {};
    std::unique_ptr<ScanpipeProcess> run = stage.start(keep, afterSignal);
    ASSERT_FALSE(run->HasExited()) << run->Screen();
    const auto signalled = Clock::now();
    run->Signal(SIGINT);
    std::thread server(afterSignal);
    EXPECT_EQ(run->WaitForExit(), 128 + SIGINT) << run->Screen();
    EXPECT_LT(Clock::now() - signalled, kAtOnce);
    server.join();
    EXPECT_EQ(run->piped(), "");
  }
}

TEST(NetworkStop, CtrlCEndsEachStageOfTheOpenAndCloseAtOnce) {
  const bool namespaces = NetworkNamespace::Available();
  StopEachStage(namespaces);
  {
    BusyCores load;
    StopEachStage(namespaces);
  }
  REQUIRE_SERVER(namespaces, "a network namespace (root and iproute2) for the silent resolver");
}

// The lookup shares the connect's bound: a resolver that never answers costs 4 s, then 68.
TEST(NetworkStop, ASilentResolverGives68WithinTheConnectsBound) {
  REQUIRE_SERVER(NetworkNamespace::Available(), "a network namespace (root and iproute2) for the silent resolver");
  NetworkNamespace space("dns");
  space.SetResolver("nameserver 127.0.0.1\noptions timeout:5 attempts:3\n");
  std::optional<BoundSocket> resolver;
  space.Enter([&] { resolver.emplace(SOCK_DGRAM, 53); });
  const std::string url = "rfc2217://device-server.scanpipe-test:4001";
  ScanpipeProcess run(RunOn(url, space.Wrapper()));
  EXPECT_EQ(run.WaitForExit(), 68) << run.Screen();
  EXPECT_NE(run.Screen().find("COM1 is " + url + ": the name lookup of device-server.scanpipe-test gave no answer in time"),
            std::string::npos)
      << run.Screen();
}

// A device server whose power is cut sends neither FIN nor RST. Shown with a veth link between
// two namespaces of the test's own, set down under a capture that waits for its next field.
TEST(NetworkSilence, AServerThatVanishesWithoutAWordIsNoticedWithinTheBound) {
  REQUIRE_SERVER(NetworkNamespace::Available(), "a network namespace (root and iproute2)");
  NetworkNamespace client("client"), server("server");
  const std::string serverEnd = "sps" + std::to_string(::getpid() % 100000);
  const std::string clientEnd = "spc" + std::to_string(::getpid() % 100000);
  RunShell("/usr/sbin/ip link add " + serverEnd + " netns " + server.name() + " type veth peer name " + clientEnd +
           " netns " + client.name());
  // TEST-NET-1, inside the namespaces only.
  server.Ip("addr add 192.0.2.1/24 dev " + serverEnd);
  server.Ip("link set " + serverEnd + " up");
  client.Ip("addr add 192.0.2.2/24 dev " + clientEnd);
  client.Ip("link set " + clientEnd + " up");
  int listener = -1;
  server.Enter([&] {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(4001);
    ::inet_pton(AF_INET, "192.0.2.1", &address.sin_addr);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::listen(listener, 1);
  });
  ScanpipeProcess run({.arguments = {"-n", "0", "COM1,CON"},
                       .environment = {{"SCANPIPE_COM1", "socket://192.0.2.1:4001"}},
                       .standardOutput = StandardOutput::kPipe,
                       .wrapper = client.Wrapper()});
  ASSERT_TRUE(Readable(listener, kPromptly));
  const int device = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  std::this_thread::sleep_for(1500ms);  // past the raw port's drain
  ASSERT_EQ(::send(device, "A\r", 2, MSG_NOSIGNAL), 2);
  std::this_thread::sleep_for(200ms);
  server.Ip("link set " + serverEnd + " down");  // the power cut: nothing more either way
  const auto cut = Clock::now();
  EXPECT_EQ(run.WaitForExit(std::chrono::milliseconds(20'000)), 57) << run.Screen();
  EXPECT_LT(Clock::now() - cut, 15s);  // the keep-alive's 10 s and a probe's interval
  EXPECT_EQ(run.piped(), "A\r\n");
  EXPECT_NE(run.Screen().find("COM1 is socket://192.0.2.1:4001: Connection timed out"), std::string::npos)
      << run.Screen();
  ::close(device);
  ::close(listener);
}

}  // namespace
}  // namespace scanpipe::testing
