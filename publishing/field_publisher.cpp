#include "publishing/field_publisher.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

namespace scanpipe::publishing {

namespace {

// Entries handed to the session and not yet acknowledged, at most; the rest wait in the spool,
// which a broker away for long may fill, not the process's memory.
constexpr std::size_t kMostInSession = 256;
// Read back from the spool in batches, not one segment read for each acknowledgement.
constexpr std::size_t kRefillBatch = kMostInSession / 2;

}  // namespace

std::uint64_t SeqOfMessageId(const host::MessageSource& source, std::string_view id) {
  const std::size_t slash = id.rfind('/');
  if (slash == std::string_view::npos) return 0;
  const std::string_view digits = id.substr(slash + 1);
  std::uint64_t seq = 0;
  if (std::from_chars(digits.data(), digits.data() + digits.size(), seq).ec != std::errc()) return 0;
  // The whole id must be the one this spool gave that entry: another port's or spool's is not
  // ours, nor one with more after its number.
  return host::FieldMessageId(source, seq) == id ? seq : 0;
}

FieldPublisher::FieldPublisher(host::Spool& spool, PublisherSettings settings, platform::Diagnostics& diagnostics)
    : spool_(spool),
      settings_(std::move(settings)),
      diagnostics_(diagnostics),
      session_([this] {
        host::MqttSessionSettings session = settings_.session;
        session.subscriptions.clear();
        if (settings_.endToEnd) session.subscriptions.push_back(settings_.topic + "/ack");
        return session;
      }()),
      ackTopic_(settings_.topic + "/ack") {}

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
  if (!session_.Publish(settings_.topic, host::FieldMessage(settings_.source, entry), packetId)) return;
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
        if (everConnected_ && settings_.endToEnd) SendAwaitingAgain();
        everConnected_ = true;
        ++counts_.connects;
        if (!status_.empty()) session_.PublishRetained(settings_.statusTopic, status_);
        break;
      case host::SessionNotice::Kind::kSubscriptionRefused:
        diagnostics_.Say(notice.text + ": no field is retired until the collector's ids come");
        break;
      case host::SessionNotice::Kind::kSubscribed: break;
    }
  }
}

void FieldPublisher::TakeAcknowledged() {
  for (const std::uint16_t packetId : session_.TakeAcknowledged()) {
    const auto found = inSession_.find(packetId);
    if (found == inSession_.end()) continue;
    const std::uint64_t seq = found->second;
    inSession_.erase(found);
    seqsInSession_.erase(seq);
    if (!settings_.endToEnd) {
      spool_.Retire(seq);
    } else if (collectorFirst_.erase(seq) == 0) {
      awaitingCollector_.insert(seq);
    }
  }
}

void FieldPublisher::TakeCollectorIds() {
  for (const host::ReceivedMessage& message : session_.TakeReceived()) {
    if (!settings_.endToEnd || message.topic != ackTopic_) continue;
    std::string_view ids = message.payload;
    while (!ids.empty()) {
      const std::size_t end = ids.find('\n');
      // Each id is ended by its LF: a cut-off last one is not taken.
      if (end == std::string_view::npos) break;
      if (const std::uint64_t seq = SeqOfMessageId(settings_.source, ids.substr(0, end)); seq != 0) RetireByCollector(seq);
      ids.remove_prefix(end + 1);
    }
  }
}

void FieldPublisher::RetireByCollector(std::uint64_t seq) {
  if (awaitingCollector_.erase(seq) == 0 && seqsInSession_.count(seq) != 0) collectorFirst_.insert(seq);
  spool_.Retire(seq);
}

std::uint16_t FieldPublisher::NextPacketId() {
  do {
    lastPacketId_ = static_cast<std::uint16_t>(lastPacketId_ == 65535 ? 1 : lastPacketId_ + 1);
  } while (inSession_.count(lastPacketId_) != 0);
  return lastPacketId_;
}

}  // namespace scanpipe::publishing
