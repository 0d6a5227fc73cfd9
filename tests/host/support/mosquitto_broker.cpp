#include "tests/host/support/mosquitto_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/host/support/child_process.h"
#include "tests/host/support/free_loopback_port.h"

namespace scanpipe::testing {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kMosquitto = "/usr/sbin/mosquitto";
constexpr const char* kPasswordTool = "/usr/bin/mosquitto_passwd";

[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// From the kernel's table rather than by connecting, which the broker would log as a client.
bool Listening(std::uint16_t port) {
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // The state matters as well as the address: after a restart, connections of the earlier run
    // may still be listed under the same local port, and they do not count as listening.
    if (local == wanted && state == "0A") return true;  // 0A: LISTEN
  }
  return false;
}

// Only an interrupted wait is repeated. If the child has been collected already, waitpid fails
// with ECHILD and the loop ends, which Start relies on when the broker exits early.
void Reap(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool MosquittoBroker::Available() { return ::access(kMosquitto, X_OK) == 0 && ::access(kPasswordTool, X_OK) == 0; }

MosquittoBroker::MosquittoBroker(Options options) : options_(std::move(options)) {
  port_ = options_.port != 0 ? options_.port : FreeLoopbackPort();
  std::string pattern = (std::filesystem::temp_directory_path() / "scanpipe-broker-XXXXXX").string();
  // mkdtemp fills in the name in place and gives the folder mode 0700, so a broker that has
  // dropped root could not enter it without the chown below.
  if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
  folder_ = pattern;
  if (!options_.anonymous) {
    const std::string file = (folder_ / "passwords").string();
    ChildSetup setup;
    setup.argv = {kPasswordTool, "-c", "-b", file, options_.user, options_.password};
    // Waited for, so that the password file is there before the ownership of the folder's contents
    // is changed.
    Reap(StartChild(setup));
  }
  // Run as root, the broker becomes its own user: the folder must be that user's.
  if (::geteuid() == 0) {
    if (const passwd* user = ::getpwnam("mosquitto")) {
      // The iterator yields what is in the folder but not the folder itself, which gets its own
      // chown afterwards.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_)) {
        if (::chown(entry.path().c_str(), user->pw_uid, user->pw_gid) != 0) Fail("chown");
      }
      if (::chown(folder_.c_str(), user->pw_uid, user->pw_gid) != 0) Fail("chown");
    }
  }
  Start();
}

MosquittoBroker::~MosquittoBroker() {
  if (child_ > 0) {
    ::kill(child_, SIGCONT);
    Kill();
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void MosquittoBroker::WriteConfiguration() const {
  std::ofstream out(folder_ / "mosquitto.conf");
  out << "listener " << port_ << " 127.0.0.1\n"
      << "allow_anonymous " << (options_.anonymous ? "true" : "false") << "\n"
      << "persistence " << (options_.persistence ? "true" : "false") << "\n"
      << "persistence_location " << folder_.string() << "/\n"
      << "log_dest file " << (folder_ / ("run-" + std::to_string(run_) + ".log")).string() << "\n"
      << "log_type all\n";
  for (const std::string& line : options_.settings) out << line << "\n";
  if (!options_.anonymous) out << "password_file " << (folder_ / "passwords").string() << "\n";
  if (!options_.tlsCertificate.empty()) {
    out << "certfile " << options_.tlsCertificate.string() << "\n"
        << "keyfile " << options_.tlsKey.string() << "\n";
  }
}

void MosquittoBroker::Start() {
  // Raised before the configuration is written, as that names the log by run_: the first run
  // writes run-1.log.
  ++run_;
  WriteConfiguration();
  const std::string errors = (folder_ / ("run-" + std::to_string(run_) + ".err")).string();
  const int log = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) Fail("open the broker's error log");
  ChildSetup setup;
  setup.argv = {kMosquitto, "-c", (folder_ / "mosquitto.conf").string()};
  setup.output = log;
  setup.errors = log;
  child_ = StartChild(setup);
  ::close(log);
  const auto deadline = Clock::now() + 10s;
  while (!Listening(port_)) {
    int status = 0;
    // A broker that exits at once, say over a bad configuration, ends the wait here instead of
    // using up the ten seconds.
    if (Clock::now() > deadline || ::waitpid(child_, &status, WNOHANG) == child_) {
      std::ifstream in(errors);
      std::stringstream text;
      text << in.rdbuf() << Log();
      Kill();
      throw std::runtime_error("mosquitto did not listen on port " + std::to_string(port_) + ": " + text.str());
    }
    std::this_thread::sleep_for(5ms);
  }
}

void MosquittoBroker::Stop() {
  // With no child there is nothing to end, and kill with a PID of -1 would signal every process
  // the caller may signal.
  if (child_ <= 0) return;
  ::kill(child_, SIGTERM);
  // Returns only once the broker is gone, so its state is saved and the port given up before a new
  // Start. A paused broker must be resumed first, as SIGTERM stays pending while it is stopped.
  Reap(child_);
  child_ = -1;
}

void MosquittoBroker::Kill() {
  if (child_ <= 0) return;
  ::kill(child_, SIGKILL);
  // SIGKILL also ends a paused broker, so this wait needs no Resume before it.
  Reap(child_);
  child_ = -1;
}

void MosquittoBroker::Pause() { ::kill(child_, SIGSTOP); }
void MosquittoBroker::Resume() { ::kill(child_, SIGCONT); }

std::string MosquittoBroker::Log() const {
  std::ifstream in(folder_ / ("run-" + std::to_string(run_) + ".log"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace scanpipe::testing
