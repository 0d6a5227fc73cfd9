#include "tests/host/support/headless_compositor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/host/support/child_process.h"

#ifndef SCANPIPE_WAYLAND_RECEIVER_BINARY
#define SCANPIPE_WAYLAND_RECEIVER_BINARY ""
#endif

namespace scanpipe::testing {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kSway = "/usr/bin/sway";
constexpr const char* kWeston = "/usr/bin/weston";

// Whether a client can connect: the socket's name is there from its bind, but a connection is
// refused until the compositor listens on it.
bool TakesConnections(const std::string& path) {
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    ::close(client);
    return false;
  }
  path.copy(address.sun_path, path.size());
  const bool connected = ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(client);
  return connected;
}
constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr uid_t kNobody = 65534;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Stop(pid_t& child) {
  if (child <= 0) return;
  ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  child = -1;
}

}  // namespace

std::string HeadlessCompositor::Missing(Kind kind) {
  if (std::string(SCANPIPE_WAYLAND_RECEIVER_BINARY).empty()) {
    return "the test window was not built: needs libwayland-dev, libxkbcommon-dev, wayland-protocols, libwayland-bin";
  }
  if (::geteuid() == 0 && !std::filesystem::exists(kSetpriv)) return "as root needs setpriv (util-linux) to run it as nobody";
  if (kind == Kind::kSway && !std::filesystem::exists(kSway)) return "needs sway";
  if (kind == Kind::kWeston && !std::filesystem::exists(kWeston)) return "needs weston";
  return {};
}

HeadlessCompositor::HeadlessCompositor(Kind kind, const std::string& layout) {
  char pattern[] = "/tmp/scanpipe-wayland-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no runtime folder");
  folder_ = pattern;
  const bool root = ::geteuid() == 0;
  if (root && ::chown(pattern, kNobody, kNobody) != 0) throw std::runtime_error("runtime folder not given to nobody");
  const auto config = folder_ / "config";
  std::ofstream(config) << "output HEADLESS-1 resolution 640x480\n"
                        << "input * xkb_layout " << layout << "\n";
  ::chmod(config.c_str(), 0644);

  ChildSetup setup;
  if (root) setup.argv = {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
  if (kind == Kind::kSway) {
    setup.argv.insert(setup.argv.end(), {kSway, "-c", config.string()});
  } else {
    setup.argv.insert(setup.argv.end(), {kWeston, "--backend=headless-backend.so", "--socket=wayland-1", "--idle-time=0"});
  }
  setup.environment = {"XDG_RUNTIME_DIR=" + folder_.string(), "HOME=" + folder_.string(), "WLR_BACKENDS=headless",
                       "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", "XKB_DEFAULT_LAYOUT=" + layout};
  setup.withoutPrefix = "WAYLAND_";
  setup.folder = folder_.string();
  setup.errors = ::open((folder_ / "compositor.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  compositor_ = StartChild(setup);
  ::close(setup.errors);
  socket_ = (folder_ / "wayland-1").string();
  WaitFor([&] { return TakesConnections(socket_); }, "the compositor taking connections on its socket");
}

HeadlessCompositor::~HeadlessCompositor() {
  Stop(receiver_);
  Stop(compositor_);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void HeadlessCompositor::WaitFor(const std::function<bool()>& condition, const char* what) const {
  const auto deadline = Clock::now() + 10s;
  while (!condition()) {
    if (Clock::now() > deadline) throw std::runtime_error(std::string("no sign of ") + what + ":\n" + Log());
    std::this_thread::sleep_for(10ms);
  }
}

void HeadlessCompositor::MakeReceiverBusy(std::chrono::milliseconds busy) {
  ::kill(receiver_, SIGSTOP);
  std::thread([pid = receiver_, busy] {
    std::this_thread::sleep_for(busy);
    ::kill(pid, SIGCONT);
  }).detach();
}

void HeadlessCompositor::StartReceiver(bool seatHasKeyboard, int keyboardDelayMs) {
  ChildSetup setup;
  setup.argv = {SCANPIPE_WAYLAND_RECEIVER_BINARY, (folder_ / "text").string(), (folder_ / "events").string(),
                std::to_string(keyboardDelayMs)};
  setup.environment = {"WAYLAND_DISPLAY=" + socket_, "XDG_RUNTIME_DIR=" + folder_.string()};
  receiver_ = StartChild(setup);
  const char* sign = seatHasKeyboard ? "enter" : "mapped";
  WaitFor([&] { return Events().find(sign) != std::string::npos; }, sign);
}

std::string HeadlessCompositor::Text() const { return ReadFile(folder_ / "text"); }
std::string HeadlessCompositor::Events() const { return ReadFile(folder_ / "events"); }
std::string HeadlessCompositor::Log() const { return ReadFile(folder_ / "compositor.log"); }

std::string HeadlessCompositor::TextOnceItHolds(std::size_t size) const {
  const auto deadline = Clock::now() + 5s;
  std::string text = Text();
  while (text.size() < size && Clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    text = Text();
  }
  return text;
}

}  // namespace scanpipe::testing
