#include "tests/host/support/postgres_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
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

constexpr const char* kBin = "/usr/lib/postgresql/15/bin";
constexpr const char* kPsql = "/usr/bin/psql";
constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

int Reap(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The command as nobody when the tests run as root.
std::vector<std::string> AsPlainUser(std::vector<std::string> command) {
  if (::geteuid() != 0) return command;
  std::vector<std::string> wrapped = {kSetpriv, "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNogroup),
                                      "--clear-groups", "--"};
  wrapped.insert(wrapped.end(), command.begin(), command.end());
  return wrapped;
}

// Its output and status; the output is kept in `log`.
int Run(const std::vector<std::string>& command, const std::filesystem::path& log) {
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) Fail("open a log");
  ChildSetup setup;
  setup.argv = command;
  setup.output = out;
  setup.errors = out;
  setup.environment = {"LC_ALL=C"};
  const pid_t child = StartChild(setup);
  ::close(out);
  const int status = Reap(child);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Read(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::optional<std::string> PostgresServer::Unavailable() {
  for (const char* program : {"initdb", "postgres"}) {
    if (::access((std::string(kBin) + "/" + program).c_str(), X_OK) != 0) return "PostgreSQL 15 (Debian package postgresql-15)";
  }
  if (::access(kPsql, X_OK) != 0) return "psql (Debian package postgresql-client-15)";
  if (::geteuid() == 0 && ::access(kSetpriv, X_OK) != 0) return "setpriv (util-linux), to run PostgreSQL as nobody";
  return std::nullopt;
}

PostgresServer::PostgresServer(bool durable) : durable_(durable) {
  std::string pattern = (std::filesystem::temp_directory_path() / "scanpipe-postgres-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
  folder_ = pattern;
  if (::geteuid() == 0 && ::chown(folder_.c_str(), kNobody, kNogroup) != 0) Fail("chown");
  const std::vector<std::string> initdb = {std::string(kBin) + "/initdb", "-D", (folder_ / "data").string(), "-U", "scanpipe",
                                           "--auth=trust", "-E", "UTF8", "--no-sync", "--no-instructions"};
  if (Run(AsPlainUser(initdb), folder_ / "initdb.log") != 0) {
    throw std::runtime_error("initdb failed: " + Read(folder_ / "initdb.log"));
  }
  port_ = FreeLoopbackPort();
  Start();
}

PostgresServer::~PostgresServer() {
  Kill();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void PostgresServer::Start() {
  const std::filesystem::path log = folder_ / "server.log";
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) Fail("open the server's log");
  ChildSetup setup;
  setup.argv = AsPlainUser({std::string(kBin) + "/postgres", "-D", (folder_ / "data").string(), "-k", folder_.string(), "-p",
                            std::to_string(port_), "-h", "127.0.0.1", "-c", durable_ ? "fsync=on" : "fsync=off"});
  setup.output = out;
  setup.errors = out;
  setup.environment = {"LC_ALL=C"};
  child_ = StartChild(setup);
  ::close(out);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    const std::vector<std::string> ready = {std::string(kBin) + "/pg_isready", "-q", "-h", folder_.string(), "-p",
                                            std::to_string(port_), "-U", "scanpipe", "-d", "postgres"};
    if (Run(ready, folder_ / "ready.log") == 0) return;
    int status = 0;
    if (std::chrono::steady_clock::now() > deadline || ::waitpid(child_, &status, WNOHANG) == child_) {
      Kill();
      throw std::runtime_error("PostgreSQL did not start: " + Log());
    }
    std::this_thread::sleep_for(20ms);
  }
}

void PostgresServer::Stop() {
  if (child_ <= 0) return;
  ::kill(child_, SIGINT);
  Reap(child_);
  child_ = -1;
}

void PostgresServer::Kill() {
  if (child_ <= 0) return;
  // Its backends too: left behind, they hold the shared memory a new server would need.
  const pid_t group = child_;
  ::kill(-group, SIGKILL);
  Reap(child_);
  child_ = -1;
  for (int i = 0; i < 1000 && ::kill(-group, 0) == 0; ++i) std::this_thread::sleep_for(5ms);
}

std::string PostgresServer::Query(const std::string& sql) const {
  const std::filesystem::path out = folder_ / "query.out";
  const std::vector<std::string> psql = {kPsql, "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h", folder_.string(), "-p",
                                         std::to_string(port_), "-U", "scanpipe", "-d", "postgres", "-c", sql};
  if (Run(psql, out) != 0) throw std::runtime_error("psql: " + sql + ": " + Read(out));
  std::string text = Read(out);
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

std::string PostgresServer::Log() const { return Read(folder_ / "server.log"); }

}  // namespace scanpipe::testing
