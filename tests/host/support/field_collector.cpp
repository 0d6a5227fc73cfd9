#include "tests/host/support/field_collector.h"

#include "platform/host/publish/ack_topic.h"

#include <regex>
#include <set>
#include <utility>

namespace scanpipe::testing {

namespace {

using namespace std::chrono_literals;

std::optional<CollectedField> Parse(const std::string& payload) {
  static const std::regex message(R"re(^\{"id":"([^"]*)","seq":([0-9]+),.*"field":"((?:[^"\\]|\\.)*)"\}$)re");
  std::smatch match;
  if (!std::regex_match(payload, match, message)) return std::nullopt;
  return CollectedField{match[1].str(), std::stoull(match[2].str()), match[3].str()};
}

}  // namespace

FieldCollector::FieldCollector(std::uint16_t port, std::string topic, AckPayload ack, std::string clientId)
    : port_(port), topic_(std::move(topic)), ack_(std::move(ack)), clientId_(std::move(clientId)) {}

FieldCollector::~FieldCollector() {
  if (session_) session_->Disconnect();
}

bool FieldCollector::Online(std::chrono::milliseconds bound) {
  host::MqttSessionSettings settings;
  settings.host = "127.0.0.1";
  settings.port = port_;
  settings.clientId = clientId_;
  settings.answerBound = 1000ms;
  settings.firstPause = 50ms;
  settings.longestPause = 200ms;
  settings.subscriptions = {topic_};
  session_ = std::make_unique<host::MqttSession>(settings);
  record_ = {};
  taken_ = 0;
  return RunUntil([&] { return record_.Count(host::SessionNotice::Kind::kSubscribed) > 0; }, bound);
}

void FieldCollector::Offline() {
  if (session_) session_->Disconnect();
  session_.reset();
}

void FieldCollector::Take() {
  std::vector<CollectedField> taken;
  for (; taken_ < record_.received.size(); ++taken_) {
    const host::ReceivedMessage& message = record_.received[taken_];
    if (message.topic != topic_) continue;
    if (std::optional<CollectedField> field = Parse(message.payload)) taken.push_back(*field);
    else arrivals_.push_back({"not a field message: " + message.payload, 0, ""});
  }
  if (taken.empty()) return;
  arrivals_.insert(arrivals_.end(), taken.begin(), taken.end());
  if (ack_ && session_) {
    nextAckId_ = static_cast<std::uint16_t>(nextAckId_ == 65535 ? 1 : nextAckId_ + 1);
    const std::optional<std::string_view> spool = host::SpoolIdOfFieldId(taken.front().id);
    (void)session_->Publish(host::AckTopic(spool.value_or("none")), ack_(taken), nextAckId_);
  }
}

bool FieldCollector::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  if (!session_) return done();
  SessionPump pump;
  pump.Add(*session_, record_);
  return pump.RunUntil(
      [&] {
        Take();
        return done();
      },
      bound);
}

bool FieldCollector::RunUntilDistinct(std::size_t count, std::chrono::milliseconds bound) {
  return RunUntil([&] { return Distinct() >= count; }, bound);
}

std::vector<std::uint64_t> FieldCollector::FirstArrivals() const {
  std::vector<std::uint64_t> order;
  std::set<std::uint64_t> seen;
  for (const CollectedField& field : arrivals_) {
    if (seen.insert(field.seq).second) order.push_back(field.seq);
  }
  return order;
}

std::vector<std::uint64_t> Seqs(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> seqs;
  for (std::uint64_t seq = first; seq <= last; ++seq) seqs.push_back(seq);
  return seqs;
}

std::string IdLines(const std::vector<CollectedField>& taken) {
  std::string lines;
  for (const CollectedField& field : taken) lines.append(field.id).append("\n");
  return lines;
}

}  // namespace scanpipe::testing
