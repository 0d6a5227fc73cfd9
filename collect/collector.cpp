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
#include <variant>
#include <vector>

#include "collect/database_target.h"
#include "collect/field_file.h"
#include "collect/field_id.h"
#include "collect/field_store.h"
#include "collect/postgres_store.h"
#include "collect/stored_ids.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/process/first_line.h"
#include "platform/host/process/journal_priority.h"
#include "platform/host/process/line_rate_limit.h"
#include "platform/host/process/not_dumpable.h"
#include "platform/host/publish/ack_topic.h"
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

// Acknowledgements not yet taken by the broker, at most: one that never takes them costs the
// ids' re-sends (their publishers send again what is not named), not a queue without end.
constexpr std::size_t kMostAcksInFlight = 1024;

// An id goes on a line of its own in the acknowledgement, and its spool into a topic level.
bool IdIsOneLine(const std::string& id) {
  return !id.empty() && std::none_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7F'; });
}
bool SpoolIdFitsATopic(std::string_view spoolId) {
  return spoolId.size() <= 64 && std::all_of(spoolId.begin(), spoolId.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
         });
}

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
  Collector(FieldStore& store, MqttSessionSettings settings)
      : store_(store),
        announcementTopic_(AnnouncementTopic(settings.clientId)),
        announcement_(Announcement(settings.subscriptions.front())),
        session_(std::move(settings)) {}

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
      for (SessionNotice& notice : session_.TakeNotices()) {
        const bool trouble = notice.kind == SessionNotice::Kind::kDown || notice.kind == SessionNotice::Kind::kSubscriptionRefused;
        if (notice.kind == SessionNotice::Kind::kSkipped) SayLimited(skipped_, std::move(notice.text));
        else Say(notice.text, trouble ? Priority::kWarning : Priority::kInfo);
        // At every connect: a broker that lost its retained messages in a restart has it again.
        if (notice.kind == SessionNotice::Kind::kConnected) {
          PublishWithFreeId(announcementTopic_, announcement_, true);
          PublishWithFreeId(std::string(kLatestAnnouncement), announcement_, true);
        }
      }
    }
    session_.Disconnect();
    return kCollectStopped;
  }

 private:
  // The round's messages into the store, then their acknowledgements; false when the store
  // refused them for good. A store away keeps the round, and what comes meanwhile joins it.
  bool StoreReceived() {
    const std::vector<ReceivedMessage> messages = session_.TakeReceivedHeld();
    if (messages.empty() && !round_.taken) {
      session_.AcknowledgeTaken();  // the skipped ones, too long to be handed over
      return true;
    }
    for (const ReceivedMessage& message : messages) {
      round_.taken = true;
      // Acknowledgements, this collector's or another's, which a filter such as # also matches.
      if (InAckTree(message.topic)) continue;
      std::optional<std::string> id = FieldId(message.payload);
      // Not stored, and acknowledged to the broker all the same: kept, it would come back at
      // every connect.
      if (!id || !IdIsOneLine(*id)) {
        SayLimited(notFields_, "a message on " + message.topic +
                                   " is no field (one JSON object with a string \"id\" of printable characters): not stored");
        continue;
      }
      // As the file knows them: one entry under two host names is one field.
      if (!store_.Has(*id) && !round_.ids.Has(*id)) {
        round_.ids.Insert(*id);
        round_.fields.push_back({*id, OneLine(message.payload)});
      }
      // A duplicate is acknowledged too: its publisher may have lost the first acknowledgement.
      // An id of no spool (another program's) has nobody waiting for it.
      if (const auto spool = SpoolIdOfFieldId(*id); spool && SpoolIdFitsATopic(*spool)) round_.acks.emplace_back(AckTopic(*spool), *id);
    }
    if (!round_.taken || (retryAt_ && Clock::now() < *retryAt_)) return true;
    std::string cause;
    switch (round_.fields.empty() ? StoreResult::kStored : store_.Store(round_.fields, cause)) {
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
      if (session_.Unacknowledged() >= kMostAcksInFlight) {
        SayLimited(acksHeld_, "the broker has not taken " + std::to_string(session_.Unacknowledged()) +
                                  " acknowledgements: ids on " + topic + " not acknowledged now; their publisher sends them again");
        continue;
      }
      PublishWithFreeId(topic, payload, false);
    }
  }

  void PublishWithFreeId(const std::string& topic, const std::string& payload, bool retain) {
    // At most kMostAcksInFlight and the announcements are in flight: a free id is found within
    // as many tries.
    for (std::size_t tries = 0; tries <= kMostAcksInFlight + 2; ++tries) {
      const std::uint16_t packetId = nextPacketId_;
      nextPacketId_ = static_cast<std::uint16_t>(nextPacketId_ == 65'535 ? 1 : nextPacketId_ + 1);
      if (session_.Publish(topic, payload, packetId, retain)) return;
    }
  }

  static void SayLimited(LineRateLimit& limit, std::string line) {
    if (auto said = limit.Pass(std::move(line))) Say(*said);
  }

  // What has been taken from the session and is not acknowledged yet.
  struct Round {
    bool taken = false;
    std::vector<StoredField> fields;
    StoredIds ids;
    std::vector<std::pair<std::string, std::string>> acks;  // topic, id: in the order received
  };

  FieldStore& store_;
  Round round_;
  std::optional<Clock::time_point> retryAt_;  // a store away is tried again then
  std::string away_;                          // why, as last said
  std::string announcementTopic_;
  std::string announcement_;
  MqttSession session_;
  std::uint16_t nextPacketId_ = 1;
  LineRateLimit notFields_;
  LineRateLimit acksHeld_;
  LineRateLimit skipped_;
};

}  // namespace

std::string CollectorClientId(const std::string& host, const std::string& file) {
  // A database target is named by its URL, a file by its full path.
  std::string where = file;
  if (!IsDatabaseTarget(file)) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(file, error), error);
    if (error) path = std::filesystem::absolute(file, error).lexically_normal();
    where = path.string();
  }
  // FNV-1a over the host's name and the target; 48 bits of it keep the id within the 23 bytes
  // every MQTT 3.1.1 broker must take.
  std::uint64_t hash = 14695981039346656037u;
  const std::string named = host + '\0' + where;
  for (const char c : named) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  char hex[13];
  std::snprintf(hex, sizeof hex, "%012llx", static_cast<unsigned long long>(hash >> 16));
  return std::string("sp-collect-") + hex;
}

int RunCollector(const CollectOptions& options) {
  std::string cause;
  const std::optional<std::string> password = Password(options, cause);
  if (password) MakeNotDumpable();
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
