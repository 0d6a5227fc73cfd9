/*
 * Runs a real ser2net as a child process and watches it without connecting to it. The constructor
 * picks a port and writes the configuration into a new temporary folder, which also takes the pid
 * file, log and trace; Launch then forks and returns once the kernel lists the port as listening.
 * child_ is the process to wait for and server_ the one that serves, and the two differ when
 * strace runs in between. Stop and Kill set both to -1, after which Start can launch again with
 * the same folder and port. The free functions at the end follow the server's work through the
 * pseudo-terminal.
 */
#include "tests/host/support/ser2net_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/host/network/rfc2217_device.h"
#include "tests/host/support/free_loopback_port.h"

namespace scanpipe::testing {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// Time for the client to read the purge's answer, loaded machine included.
constexpr std::chrono::milliseconds kSettleMargin{200};

[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

constexpr const char* kSer2net = "/usr/sbin/ser2net";
constexpr const char* kStrace = "/usr/bin/strace";

const char* AccepterText(Ser2netServer::Accepter accepter) {
  switch (accepter) {
    case Ser2netServer::Accepter::kRfc2217: return "telnet(rfc2217),tcp";
    case Ser2netServer::Accepter::kTelnet: return "telnet,tcp";
    case Ser2netServer::Accepter::kRawTcp: return "tcp";
  }
  return "tcp";
}

// Gives -1 for a missing file and for one without a number yet, so it can be polled while the
// server starts.
pid_t ReadPid(const std::filesystem::path& file) {
  std::ifstream in(file);
  pid_t pid = -1;
  in >> pid;
  return in ? pid : -1;
}

}  // namespace

bool Ser2netServer::Available(bool traceSettings) {
  if (::access(kSer2net, X_OK) != 0) return false;
  if (!traceSettings) return true;
  if (::access(kStrace, X_OK) != 0) return false;
  // Tracing may be forbidden here (ptrace restrictions, a container without the capability).
  return std::system("/usr/bin/strace -qq -o /dev/null -e trace=none /bin/true >/dev/null 2>&1") == 0;
}

Ser2netServer::Ser2netServer(const std::string& device, Accepter accepter, Options options) : accepter_(accepter), ipv6_(options.ipv6) {
  // mkdtemp replaces the X's in place, so the pattern is a writable string and folder_ is taken
  // from it afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "scanpipe-ser2net-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) Fail("mkdtemp");
  folder_ = pattern;
  port_ = FreeLoopbackPort(ipv6_);
  {
    std::ofstream config(folder_ / "ser2net.yaml");
    config << "connection: &served\n"
           << "  accepter: " << AccepterText(accepter) << (ipv6_ ? ",::1," : ",127.0.0.1,") << port_ << "\n"
           << "  connector: serialdev," << device << "," << options.lineSettings << ",local\n";
    // The options key is written only when an entry follows it, so this condition has to name each
    // option written below.
    if (!options.charDelay || !options.banner.empty() || options.maxConnections > 0) config << "  options:\n";
    if (options.maxConnections > 0) config << "    max-connections: " << options.maxConnections << "\n";
    if (!options.charDelay) config << "    chardelay: false\n";
    if (!options.banner.empty()) config << "    banner: \"" << options.banner << "\"\n";
  }
  traceSettings_ = options.traceSettings;
  Launch();
}

void Ser2netServer::Launch() {
  const std::string configPath = (folder_ / "ser2net.yaml").string();
  const std::string pidPath = (folder_ / "ser2net.pid").string();
  const std::string logPath = (folder_ / "ser2net.log").string();
  const std::string tracePath = (folder_ / "trace.txt").string();
  // A pid file left by the server stopped before: not this one's.
  std::filesystem::remove(pidPath);
  std::vector<std::string> arguments;
  if (traceSettings_) {
    arguments = {kStrace, "-f", "-qq", "-o", tracePath, "-e", "trace=ioctl", "-e", "signal=none"};
  }
  for (const char* argument : {kSer2net, "-n", "-c", configPath.c_str(), "-P", pidPath.c_str()}) {
    arguments.emplace_back(argument);
  }
  std::vector<char*> argv;
  // argv points into the strings of `arguments`, so it is filled only after the last append; a
  // growing vector would move them.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // The argument list and paths are built before the fork, which leaves the child only system
  // calls to make before the new program takes over.
  child_ = ::fork();
  if (child_ < 0) Fail("fork");
  if (child_ == 0) {
    // O_CLOEXEC closes this descriptor at the exec; the copies made by dup2 do not inherit the
    // flag and stay open as the output.
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log >= 0) {
      ::dup2(log, STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (!WaitUntilListening(10s)) {
    std::ifstream log(logPath);
    std::stringstream text;
    text << log.rdbuf();
    throw std::runtime_error("ser2net did not start listening on port " + std::to_string(port_) + ": " + text.str());
  }
  // The wait above has already seen a valid pid in this file, so it can be read now.
  server_ = ReadPid(pidPath);
}

// Kill waits for the child before the folder goes. The error_code overload keeps a failed removal
// from throwing out of the destructor.
Ser2netServer::~Ser2netServer() {
  Kill();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string Ser2netServer::url() const {
  const char* scheme = accepter_ == Accepter::kRawTcp ? "socket://" : "rfc2217://";
  return scheme + std::string(ipv6_ ? "[::1]:" : "127.0.0.1:") + std::to_string(port_);
}

// Does nothing when no server runs. Under strace the signal goes to ser2net itself, but the wait
// is for child_, the only one of the two that is this process's own child; that wait has no time
// limit.
void Ser2netServer::Stop() {
  if (child_ < 0) return;
  ::kill(server_ > 0 ? server_ : child_, SIGTERM);
  int status = 0;
  while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  child_ = -1;
  server_ = -1;
}

void Ser2netServer::Start() {
  if (child_ < 0) Launch();
}

void Ser2netServer::Kill() {
  if (child_ < 0) return;
  // Under strace the server is the tracer's child: killing it ends the tracer too.
  if (server_ > 0) ::kill(server_, SIGKILL);
  ::kill(child_, server_ > 0 && server_ != child_ ? SIGTERM : SIGKILL);
  int status = 0;
  while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  // With both at -1, a second Kill, or the destructor's after a Stop, returns at once and signals
  // no pid that may have been given to another process since.
  child_ = -1;
  server_ = -1;
}

bool Ser2netServer::WaitUntilListening(std::chrono::milliseconds bound) const {
  // Read from the kernel's table rather than by connecting, which would make ser2net open the
  // device before the test wants it opened.
  char wanted[48];
  std::snprintf(wanted, sizeof wanted, "%s:%04X", ipv6_ ? "00000000000000000000000001000000" : "0100007F", port_);
  const char* tablePath = ipv6_ ? "/proc/net/tcp6" : "/proc/net/tcp";
  const auto deadline = Clock::now() + bound;
  while (Clock::now() < deadline) {
    // Opened anew in each round to get the table's current state. Its heading line needs no
    // special case, since it cannot equal `wanted`.
    std::ifstream table(tablePath);
    std::string line;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      // 0A: LISTEN. The pid file is there too, so the server itself can be stopped.
      if (local == wanted && state == "0A" && ReadPid(folder_ / "ser2net.pid") > 0) return true;
    }
    int status = 0;
    // A child that has ended will not start listening, so the wait stops here instead of using up
    // its bound.
    if (::waitpid(child_, &status, WNOHANG) == child_) return false;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::vector<std::string> Ser2netServer::ControlModesSet() const {
  std::ifstream trace(folder_ / "trace.txt");
  std::string line;
  std::vector<std::string> set;
  while (std::getline(trace, line)) {
    // Also matches TCSETSW and TCSETSF, but not TCGETS, which only reads the settings.
    if (line.find("TCSETS") == std::string::npos) continue;
    const std::size_t start = line.find("c_cflag=");
    if (start == std::string::npos) continue;
    const std::size_t end = line.find(',', start);
    // 8 is the length of "c_cflag=": from "c_cflag=B9600|CS8, ..." this takes "B9600|CS8".
    set.push_back(line.substr(start + 8, end - start - 8));
  }
  return set;
}

bool WaitUntilServerOpened(int slave, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  while (Clock::now() < deadline) {
    termios settings{};
    // Settings belong to the terminal, not to a descriptor, so the test's own slave descriptor
    // shows what ser2net set. CLOCAL must be off beforehand, or this returns true at once.
    if (::tcgetattr(slave, &settings) == 0 && (settings.c_cflag & CLOCAL) != 0) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

void WatchInputFlush(int master) {
  const int on = 1;
  if (::ioctl(master, TIOCPKT, &on) != 0) Fail("TIOCPKT");
}

// Needs WatchInputFlush on the same master first. Data packets that arrive during the wait are
// read and dropped, and the settling pause comes on top of `bound`.
bool WaitUntilInputFlushed(int master, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{master, POLLIN | POLLPRI, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char packet[512];
    const ssize_t count = ::read(master, packet, sizeof packet);
    // A packet's first byte is 0 for data, else the control events it reports.
    if (count > 0 && packet[0] != 0 && (packet[0] & TIOCPKT_FLUSHREAD) != 0) {
      // The client's open ends once the server has been quiet a moment after the purge.
      std::this_thread::sleep_for(host::Rfc2217Device::kSettleQuiet + kSettleMargin);
      return true;
    }
  }
}

}  // namespace scanpipe::testing
