#include "collect/collector.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_set>
#include <variant>
#include <vector>

#include "collect/database_target.h"
#include "collect/field_file.h"
#include "collect/field_store.h"
#include "collect/postgres_store.h"
#include "collect/field_id.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/process/first_line.h"
#include "platform/host/process/journal_priority.h"
#include "platform/host/publish/mqtt_session.h"
#include "platform/host/publish/tls_stream.h"

namespace scanpipe::host {

namespace {

using Clock = std::chrono::steady_clock;

// How soon a store that was away is tried again.
constexpr std::chrono::seconds kStoreRetry{1};

volatile sig_atomic_t stopAskedFor = 0;
void AskToStop(int) { stopAskedFor = 1; }

// Under journald each line carries its priority: what ends the run is an error, what it waits
// out a warning, a connection made news.
void Say(const std::string& line, Priority priority = Priority::kError) {
  std::fprintf(stderr, "%.*sscanpipe-collect: %s\n", static_cast<int>(PriorityPrefix(priority).size()), PriorityPrefix(priority).data(),
               EscapedControls(line).c_str());
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

constexpr std::string_view kAckSuffix = "/ack";
bool IsAckTopic(const std::string& topic) { return topic.size() >= kAckSuffix.size() && topic.ends_with(kAckSuffix); }

// The password, from the file when one is named, else from the environment; never shown.
std::optional<std::string> Password(const CollectOptions& options, std::string& cause) {
  if (options.passwordFile) {
    std::string line = FirstLineOf(*options.passwordFile);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) cause = EscapedControls(*options.passwordFile) + ": cannot read a password from it";
    return line;
  }
  if (const char* value = std::getenv("SCANPIPE_MQTT_PASSWORD"); value != nullptr && *value != '\0') return std::string(value);
  return std::nullopt;
}

class Collector {
 public:
  Collector(FieldStore& store, MqttSessionSettings settings) : store_(store), session_(std::move(settings)) {}

  int Run() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigset_t open;
    ::sigprocmask(SIG_BLOCK, &stops, &open);
    sigdelset(&open, SIGINT);
    sigdelset(&open, SIGTERM);
    while (stopAskedFor == 0) {
      pollfd watched{session_.Descriptor(), 0, 0};
      if (watched.fd >= 0) watched.events = static_cast<short>(POLLIN | (session_.WantsWrite() ? POLLOUT : 0));
      const Clock::time_point due = retryAt_ ? std::min(session_.NextTick(), *retryAt_) : session_.NextTick();
      timespec timeout{};
      const timespec* bound = nullptr;
      if (due != Clock::time_point::max()) {
        const auto wait = std::max(due - Clock::now(), Clock::duration::zero());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        bound = &timeout;
      }
      const int ready = ::ppoll(&watched, watched.fd >= 0 ? 1 : 0, bound, &open);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        Say(std::string("poll: ") + std::strerror(errno));
        return kCollectStartFailed;
      }
      if (ready > 0 && (watched.revents & (POLLIN | POLLERR | POLLHUP)) != 0) session_.Readable();
      if (ready > 0 && (watched.revents & POLLOUT) != 0 && session_.Descriptor() == watched.fd) session_.Writable();
      if (Clock::now() >= session_.NextTick()) session_.Tick();
      if (!StoreReceived()) return kCollectStoreFailed;
      for (const SessionNotice& notice : session_.TakeNotices()) {
        const bool trouble = notice.kind == SessionNotice::Kind::kDown || notice.kind == SessionNotice::Kind::kSubscriptionRefused;
        Say(notice.text, trouble ? Priority::kWarning : Priority::kInfo);
      }
    }
    session_.Disconnect();
    return kCollectStopped;
  }

 private:
  // The round's messages into the store, then their acknowledgements; false when the store
  // refused them for good. A store away keeps the round, and what comes meanwhile joins it.
  bool StoreReceived() {
    for (const ReceivedMessage& message : session_.TakeReceivedHeld()) {
      round_.taken = true;
      if (IsAckTopic(message.topic)) continue;
      std::optional<std::string> id = FieldId(message.payload);
      // An id is one line of the acknowledgement; a message without one is no field of ours.
      if (!id || id->empty() || id->find_first_of("\r\n") != std::string::npos) {
        Say("a message on " + message.topic + " is no field (a JSON object with a string \"id\" on one line): not stored",
            Priority::kWarning);
        continue;
      }
      if (!store_.Has(*id) && round_.ids.insert(*id).second) round_.fields.push_back({*id, OneLine(message.payload)});
      // A duplicate is acknowledged too: its publisher may have lost the first acknowledgement.
      round_.acks.emplace_back(message.topic + std::string(kAckSuffix), *id);
    }
    if (!round_.taken || (retryAt_ && Clock::now() < *retryAt_)) return true;
    std::string cause;
    switch (store_.Store(round_.fields, cause)) {
      case StoreResult::kFailed:
        Say(cause + "; what was not stored stays with the broker");
        return false;
      case StoreResult::kAway:
        if (cause != away_) Say(cause + "; waiting for it, and acknowledging nothing meanwhile", Priority::kWarning);
        away_ = cause;
        retryAt_ = Clock::now() + kStoreRetry;
        return true;
      case StoreResult::kStored:
        break;
    }
    if (!away_.empty()) Say("the database is back: " + std::to_string(round_.fields.size()) + " kept fields stored", Priority::kInfo);
    away_.clear();
    retryAt_.reset();
    // The end-to-end acknowledgements go before the broker's PUBACKs: killed in between, the
    // broker sends the round again and its ids are acknowledged then; the other way round an
    // acknowledgement would be lost with nothing to bring it back.
    PublishAcks(round_.acks);
    session_.AcknowledgeTaken();
    round_ = Round{};
    return true;
  }

  void PublishAcks(const std::vector<std::pair<std::string, std::string>>& acks) {
    std::vector<std::pair<std::string, std::string>> payloads;  // per topic, in first-seen order
    for (const auto& ack : acks) {
      const std::string& topic = ack.first;
      auto found = std::find_if(payloads.begin(), payloads.end(), [&](const auto& p) { return p.first == topic; });
      if (found == payloads.end()) found = payloads.insert(payloads.end(), {topic, std::string()});
      found->second.append(ack.second).append("\n");
    }
    for (auto& [topic, payload] : payloads) {
      // The ids in flight are few; the next free one is found within a lap.
      for (int tries = 0; tries < 65'535; ++tries) {
        const std::uint16_t packetId = nextPacketId_;
        nextPacketId_ = static_cast<std::uint16_t>(nextPacketId_ == 65'535 ? 1 : nextPacketId_ + 1);
        if (session_.Publish(topic, payload, packetId)) break;
      }
    }
  }

  // What has been taken from the session and is not acknowledged yet.
  struct Round {
    bool taken = false;
    std::vector<StoredField> fields;
    std::unordered_set<std::string> ids;
    std::vector<std::pair<std::string, std::string>> acks;  // topic, id: in the order received
  };

  FieldStore& store_;
  MqttSession session_;
  Round round_;
  std::optional<Clock::time_point> retryAt_;  // a store away is tried again then
  std::string away_;                          // why, as last said
  std::uint16_t nextPacketId_ = 1;
};

}  // namespace

std::string CollectorClientId(const std::string& host, const std::string& file) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  const auto hashed = [&hash](const std::string& text) {
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  };
  if (IsDatabaseTarget(file)) {
    hashed(file);
  } else {
    std::error_code error;
    std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(file, error), error);
    if (error) path = std::filesystem::absolute(file, error).lexically_normal();
    hashed(path.string());
  }
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", hash);
  return "scanpipe-collect-" + host + "-" + hex;
}

int RunCollector(const CollectOptions& options) {
  std::string cause;
  const std::optional<std::string> password = Password(options, cause);
  if (!cause.empty()) {
    Say(cause);
    return kCollectStartFailed;
  }
  if (password && !options.url.user && options.passwordFile) {
    Say("a password needs a user name in the URL (mqtt://USER@HOST/...)");
    return kCollectUsage;
  }
  if (options.url.tls && !TlsClient::Make(options.caFile)) {
    Say(FailureCause().value_or("TLS cannot be used"));
    return kCollectStartFailed;
  }
  ClearFailureCause();
  std::unique_ptr<FieldStore> store;
  if (IsDatabaseTarget(options.file)) {
    auto target = ParseDatabaseTarget(options.file);
    if (const auto* reason = std::get_if<std::string>(&target)) {
      Say(*reason);
      return kCollectUsage;
    }
    store = PostgresStore::Open(std::get<DatabaseTarget>(target), cause);
  } else {
    std::string notice;
    store = FieldFile::Open(options.file, cause, notice);
    if (store && !notice.empty()) Say(notice, Priority::kWarning);
  }
  if (!store) {
    Say(cause);
    return kCollectStartFailed;
  }

  struct sigaction stop {};
  stop.sa_handler = AskToStop;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGINT, &stop, nullptr);
  ::sigaction(SIGTERM, &stop, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);  // a broker gone shows as a failed send, not a death

  MqttSessionSettings settings;
  settings.host = options.url.host;
  settings.port = options.url.port;
  settings.tls = options.url.tls;
  settings.caFile = options.caFile;
  settings.clientId = options.clientId.value_or(CollectorClientId(HostName(), options.file));
  settings.user = options.url.user;
  if (options.url.user) settings.password = password;
  settings.subscriptions = {options.url.topic};
  settings.holdAcknowledgements = true;  // a field's PUBACK only once it is in the file, durable
  return Collector(*store, std::move(settings)).Run();
}

}  // namespace scanpipe::host
