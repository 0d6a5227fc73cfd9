#pragma once
// Drives MQTT sessions as the halt's poll will: one poll over their descriptors, each served as
// it reports, then their ticks, until a condition holds or a bound passes. What each session
// reports is gathered, with the time of each notice.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/publish/mqtt_session.h"

namespace scanpipe::testing {

struct SessionRecord {
  std::vector<std::uint16_t> acknowledged;
  std::vector<host::ReceivedMessage> received;
  std::vector<host::SessionNotice> notices;
  std::vector<std::chrono::steady_clock::time_point> noticeTimes;

  std::size_t Count(host::SessionNotice::Kind kind) const;
  // Every notice, a line each, for a failure's message.
  std::string NoticeLines() const;
};

class SessionPump {
 public:
  void Add(host::MqttSession& session, SessionRecord& record) { entries_.push_back({&session, &record}); }
  // True once `done` holds; false when `bound` passes first.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound);
  void RunFor(std::chrono::milliseconds span);

 private:
  struct Entry {
    host::MqttSession* session;
    SessionRecord* record;
  };
  void Gather();
  std::vector<Entry> entries_;
};

}  // namespace scanpipe::testing
