#include "publishing/field_publisher.h"

#include "platform/host/publish/ack_topic.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace scanpipe::publishing {

namespace {

// Entries handed to the session and not yet acknowledged, at most; the rest wait in the spool,
// which a broker away for long may fill, not the process's memory.
constexpr std::size_t kMostInSession = 1024;
// Read back from the spool in batches, not one segment read for each acknowledgement.
constexpr std::size_t kRefillBatch = kMostInSession / 2;

}  // namespace

FieldPublisher::FieldPublisher(host::Spool& spool, PublisherSettings settings, platform::Diagnostics& diagnostics)
    : spool_(spool),
      settings_(std::move(settings)),
      diagnostics_(diagnostics),
      session_([this] {
        host::MqttSessionSettings session = settings_.session;
        session.subscriptions.clear();
        if (settings_.endToEnd || settings_.automatic) session.subscriptions.push_back(host::AckTopic(settings_.source.spoolId));
        // Subscribed before the first field goes: a broker sends the retained announcements
        // before it acknowledges what came after the SUBSCRIBE.
        if (settings_.automatic && !settings_.endToEnd) {
          session.subscriptions.push_back(std::string(host::kAnnouncementLevels) + "+");
          session.subscriptions.push_back(std::string(host::kLatestAnnouncement));
        }
        return session;
      }()),
      endToEnd_(settings_.endToEnd) {}

host::PollSource::Watch FieldPublisher::WhatToWatch() const {
  Watch watch;
  watch.fd = session_.Descriptor();
  watch.events = static_cast<short>(POLLIN | (session_.WantsWrite() ? POLLOUT : 0));
  if (const auto tick = session_.NextTick(); tick != host::MqttSession::Clock::time_point::max()) watch.deadline = tick;
  if (resendDue_ && (!watch.deadline || *resendDue_ < *watch.deadline)) watch.deadline = resendDue_;
  return watch;
}

void FieldPublisher::Serve(short revents) {
  if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) session_.Readable();
  if ((revents & POLLOUT) != 0) session_.Writable();
  if (host::MqttSession::Clock::now() >= session_.NextTick()) session_.Tick();
  TakeNotices();
  TakeCollectorIds();
  TakeAcknowledged();
  // The span runs from when the oldest awaited entry became the oldest: the collector naming
  // newer ones does not put off sending one the broker dropped.
  if (awaitingCollector_.empty()) {
    resendDue_.reset();
  } else if (!resendDue_ || *awaitingCollector_.begin() != oldestAwaited_) {
    oldestAwaited_ = *awaitingCollector_.begin();
    resendDue_ = Clock::now() + kCollectorPatience;
  } else if (Clock::now() >= *resendDue_) {
    SendAwaitingAgain();
  }
  FillFromSpool();
}

void FieldPublisher::SendAwaitingAgain() {
  if (awaitingCollector_.empty()) return;
  handedUpTo_ = std::min(handedUpTo_, *awaitingCollector_.begin() - 1);
  awaitingCollector_.clear();
  backlog_ = true;
  resendDue_.reset();
}

void FieldPublisher::Kept(const host::SpoolEntry& entry) {
  // In turn only: with older entries still in the spool, this one is read from there after them.
  if (!backlog_ && entry.seq > handedUpTo_ && inSession_.size() < kMostInSession) {
    Publish(entry);
    handedUpTo_ = entry.seq;
  } else {
    backlog_ = true;
  }
}

void FieldPublisher::SetStatus(std::string payload) {
  if (settings_.statusTopic.empty() || payload == status_) return;
  status_ = std::move(payload);
  session_.PublishRetained(settings_.statusTopic, status_);
}

void FieldPublisher::Publish(const host::SpoolEntry& entry) {
  const std::uint16_t packetId = NextPacketId();
  // A message the session refuses (longer than MQTT allows) cannot be one the spool accepted.
  const std::string gs1 = settings_.gs1Object ? settings_.gs1Object(entry.field) : std::string();
  std::string payload = settings_.raw ? entry.field : host::FieldMessage(settings_.source, entry, gs1);
  if (!session_.Publish(settings_.topic, std::move(payload), packetId)) return;
  inSession_.emplace(packetId, entry.seq);
  seqsInSession_.insert(entry.seq);
  ++counts_.published;
}

void FieldPublisher::FillFromSpool() {
  if (!backlog_) return;
  const std::size_t room = kMostInSession - inSession_.size();
  if (room < kRefillBatch && !inSession_.empty()) return;
  const std::vector<host::SpoolEntry> entries = spool_.Unretired(handedUpTo_, room);
  for (const host::SpoolEntry& entry : entries) {
    // After a reconnect with end-to-end acknowledgement the hand-over starts again further back.
    if (seqsInSession_.count(entry.seq) == 0) Publish(entry);
    handedUpTo_ = entry.seq;
  }
  if (entries.size() < room) backlog_ = false;
}

void FieldPublisher::TakeNotices() {
  for (host::SessionNotice& notice : session_.TakeNotices()) {
    switch (notice.kind) {
      case host::SessionNotice::Kind::kDown:
        // One line when it goes, not one for every attempt while it stays away.
        if (!away_) diagnostics_.Say(notice.text + "; fields wait in the spool");
        away_ = true;
        break;
      case host::SessionNotice::Kind::kConnected:
        if (away_) diagnostics_.Say(notice.text + ": is back");
        away_ = false;
        // The broker's own losses (a crash, a full queue) are closed by sending again every
        // entry the collector has not named, after each reconnect.
        if (everConnected_ && endToEnd_) SendAwaitingAgain();
        everConnected_ = true;
        ++counts_.connects;
        if (!status_.empty()) session_.PublishRetained(settings_.statusTopic, status_);
        break;
      case host::SessionNotice::Kind::kSubscriptionRefused:
        diagnostics_.Say(notice.text + ": no field is retired until the collector's ids come");
        break;
      case host::SessionNotice::Kind::kSkipped:
        if (auto line = skippedLines_.Pass(std::move(notice.text))) diagnostics_.Say(*line);
        break;
      case host::SessionNotice::Kind::kSubscribed: break;
    }
  }
}

void FieldPublisher::TakeAcknowledged() {
  std::vector<std::uint64_t> retired;
  for (const std::uint16_t packetId : session_.TakeAcknowledged()) {
    const auto found = inSession_.find(packetId);
    if (found == inSession_.end()) continue;
    const std::uint64_t seq = found->second;
    inSession_.erase(found);
    seqsInSession_.erase(seq);
    if (!endToEnd_) {
      retired.push_back(seq);
    } else if (collectorFirst_.erase(seq) == 0) {
      awaitingCollector_.insert(seq);
    }
  }
  // The PUBACKs read together retire together: one write of the spool's mark.
  (void)spool_.Retire(retired);
}

void FieldPublisher::TakeCollectorIds() {
  for (const host::ReceivedMessage& message : session_.TakeReceived()) {
    if (host::IsAnnouncementTopic(message.topic)) {
      Announced(message.payload);
      continue;
    }
    // Else it came on the spool's acknowledgement topic; the topic as it arrives is not
    // compared, since a broker may rewrite it (RabbitMQ's "." and "/").
    if (!endToEnd_) continue;
    std::vector<std::uint64_t> retired;
    std::string_view ids = message.payload;
    while (!ids.empty()) {
      const std::size_t end = ids.find('\n');
      // Each id is ended by its LF: a cut-off last one is not taken.
      if (end == std::string_view::npos) break;
      if (const std::uint64_t seq = host::SeqOfFieldId(settings_.source.spoolId, ids.substr(0, end)); seq != 0) retired.push_back(RetireByCollector(seq));
      ids.remove_prefix(end + 1);
    }
    (void)spool_.Retire(retired);
  }
}

void FieldPublisher::Announced(const std::string& payload) {
  if (!settings_.automatic || endToEnd_) return;
  const std::optional<std::string> filter = host::AnnouncedFilter(payload);
  if (!filter || !host::FilterMatches(*filter, settings_.topic)) return;
  endToEnd_ = true;
  std::string cause;
  if (settings_.sawCollector && !settings_.sawCollector(cause)) {
    diagnostics_.Say(cause + ": this run acknowledges end to end, the next may not until the collector is heard again");
  }
  diagnostics_.Say("a collector stores " + *filter +
                   ": from now on a field leaves the spool only once it is in the collector's file (ack=auto, end to end)");
}

std::uint64_t FieldPublisher::RetireByCollector(std::uint64_t seq) {
  if (awaitingCollector_.erase(seq) == 0 && seqsInSession_.count(seq) != 0) collectorFirst_.insert(seq);
  return seq;
}

std::uint16_t FieldPublisher::NextPacketId() {
  do {
    lastPacketId_ = static_cast<std::uint16_t>(lastPacketId_ == 65535 ? 1 : lastPacketId_ + 1);
  } while (inSession_.count(lastPacketId_) != 0);
  return lastPacketId_;
}

}  // namespace scanpipe::publishing
