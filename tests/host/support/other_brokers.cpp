#include "tests/host/support/other_brokers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/host/support/child_process.h"
#include "tests/host/support/free_loopback_port.h"

namespace scanpipe::testing {

namespace {

using namespace std::chrono_literals;

std::filesystem::path MadeFolder(const char* purpose) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string("scanpipe-") + purpose + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no folder for the broker");
  ::chmod(pattern.c_str(), 0755);
  return pattern;
}

bool Listens(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

pid_t Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment, const std::filesystem::path& log) {
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ChildSetup setup;
  setup.argv = argv;
  setup.environment = environment;
  setup.output = out;
  setup.errors = out;
  const pid_t child = StartChild(setup);
  ::close(out);
  return child;
}

void WaitUntilListening(std::uint16_t port, pid_t child, const std::filesystem::path& log, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!Listens(port)) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the broker did not listen on " + std::to_string(port) + ": " + Contents(log));
    }
    std::this_thread::sleep_for(50ms);
  }
}

// "n1.conf" and the like; appended, since g++ 12 at -O3 warns falsely of "n" + std::to_string(...).
std::string NodeFile(int node, const char* suffix) { return std::string("n").append(std::to_string(node)).append(suffix); }

void KillGroup(pid_t& child) {
  if (child <= 0) return;
  ::kill(-child, SIGKILL);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  child = -1;
}

}  // namespace

bool RabbitMqBroker::Available() {
  return ::access("/usr/lib/rabbitmq/bin/rabbitmq-server", X_OK) == 0 && ::access("/usr/bin/setpriv", X_OK) == 0 &&
         ::getpwnam("rabbitmq") != nullptr && ::geteuid() == 0;
}

RabbitMqBroker::RabbitMqBroker() : folder_(MadeFolder("rabbitmq")) {
  // Free ports are picked by the suite's other servers too: a node that lost one of its four to
  // another test between the pick and its listen (its port mapper's, say) starts again on new ones.
  for (int attempt = 1;; ++attempt) {
    TakePorts();
    try {
      Start();
      return;
    } catch (const std::runtime_error&) {
      Kill();
      EndPortMapper();
      if (attempt == 3) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        throw;
      }
    }
  }
}

void RabbitMqBroker::TakePorts() {
  mqttPort_ = FreeLoopbackPort();
  amqpPort_ = FreeLoopbackPort();
  distributionPort_ = FreeLoopbackPort();
  epmdPort_ = FreeLoopbackPort();
  std::ofstream(folder_ / "enabled_plugins") << "[rabbitmq_mqtt].\n";
  std::ofstream(folder_ / "rabbitmq.conf") << "listeners.tcp.default = " << amqpPort_ << "\nmqtt.listeners.tcp.default = " << mqttPort_
                                           << "\nmqtt.allow_anonymous = true\nloopback_users = none\n";
  // The server's script drops root for the rabbitmq user, whose folder this must be.
  const passwd* user = ::getpwnam("rabbitmq");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_)) ::chown(entry.path().c_str(), user->pw_uid, user->pw_gid);
  ::chown(folder_.c_str(), user->pw_uid, user->pw_gid);
}

void RabbitMqBroker::Start() {
  const std::string f = folder_.string();
  // Run as that user in this process group (Debian's wrapper would su into a session of its own,
  // out of the test's reach when it ends).
  child_ = testing::Start(
      {"/usr/bin/setpriv", "--reuid=rabbitmq", "--regid=rabbitmq", "--init-groups", "/usr/lib/rabbitmq/bin/rabbitmq-server"},
      {"HOME=" + f, std::string("RABBITMQ_NODENAME=scanpipe-").append(std::to_string(mqttPort_)) + "@localhost",
       std::string("RABBITMQ_NODE_PORT=").append(std::to_string(amqpPort_)),
       std::string("RABBITMQ_DIST_PORT=").append(std::to_string(distributionPort_)), std::string("ERL_EPMD_PORT=").append(std::to_string(epmdPort_)),
       "RABBITMQ_MNESIA_BASE=" + f + "/mnesia", "RABBITMQ_LOG_BASE=" + f + "/log", "RABBITMQ_ENABLED_PLUGINS_FILE=" + f + "/enabled_plugins",
       "RABBITMQ_CONFIG_FILE=" + f + "/rabbitmq", "RABBITMQ_PID_FILE=" + f + "/pid"},
      folder_ / "out.log");
  pgidOf_ = child_;
  WaitUntilListening(mqttPort_, child_, folder_ / "out.log", 60s);
}

void RabbitMqBroker::Kill() {
  KillGroup(child_);
  // The rest of the group (the Erlang node's helpers) ends with it; wait so that the port mapper
  // finds no node alive, and a node started again may take the name.
  for (int waited = 0; waited < 100 && ::kill(-pgidOf_, 0) == 0; ++waited) std::this_thread::sleep_for(20ms);
}

// The Erlang port mapper the node started for itself goes on in a session of its own.
void RabbitMqBroker::EndPortMapper() const {
  (void)std::system((std::string("ERL_EPMD_PORT=").append(std::to_string(epmdPort_)) + " epmd -kill >/dev/null 2>&1").c_str());
}

RabbitMqBroker::~RabbitMqBroker() {
  Kill();
  EndPortMapper();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

bool NatsCluster::Available() { return ::access("/usr/sbin/nats-server", X_OK) == 0; }

NatsCluster::NatsCluster() : folder_(MadeFolder("nats")) {
  std::array<std::uint16_t, 3> client{}, route{};
  for (int node = 0; node < 3; ++node) {
    client[node] = FreeLoopbackPort();
    route[node] = FreeLoopbackPort();
    mqttPorts_[node] = FreeLoopbackPort();
  }
  for (int node = 0; node < 3; ++node) {
    std::ofstream conf(folder_ / NodeFile(node, ".conf"));
    conf << "server_name: n" << node << "\nlisten: 127.0.0.1:" << client[node] << "\njetstream { store_dir: \""
         << (folder_ / std::string("js").append(std::to_string(node))).string() << "\" }\ncluster { name: scanpipe, listen: 127.0.0.1:" << route[node]
         << ", routes: [";
    for (int other = 0; other < 3; ++other) conf << (other ? ", " : "") << "nats-route://127.0.0.1:" << route[other];
    conf << "] }\nmqtt { listen: 127.0.0.1:" << mqttPorts_[node] << " }\n";
  }
  for (int node = 0; node < 3; ++node) Start(node);
  // JetStream needs its meta leader elected before the MQTT sessions are kept.
  std::this_thread::sleep_for(3s);
}

void NatsCluster::Start(int node) {
  const std::filesystem::path log = folder_ / NodeFile(node, ".log");
  children_[node] = testing::Start({"/usr/sbin/nats-server", "-c", (folder_ / NodeFile(node, ".conf")).string()}, {}, log);
  WaitUntilListening(mqttPorts_[node], children_[node], log, 30s);
}

void NatsCluster::Kill(int node) { KillGroup(children_[node]); }

NatsCluster::~NatsCluster() {
  for (pid_t& child : children_) KillGroup(child);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace scanpipe::testing
