#pragma once
// One field as the spool keeps it until it is acknowledged: its sequence number, the time the
// device completed it (a re-send carries the same time) and its bytes as the device sent them.

#include <cstdint>
#include <string>

#include "platform/dos.h"

namespace scanpipe::host {

struct SpoolEntry {
  std::uint64_t seq = 0;
  platform::LocalTime completed;
  std::string field;  // code page 437
};

inline bool operator==(const platform::LocalTime& a, const platform::LocalTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second && a.millisecond == b.millisecond && a.utcOffsetMinutes == b.utcOffsetMinutes;
}

inline bool operator==(const SpoolEntry& a, const SpoolEntry& b) {
  return a.seq == b.seq && a.completed == b.completed && a.field == b.field;
}

}  // namespace scanpipe::host
