#pragma once
// A local time as ISO 8601 with milliseconds and the offset from UTC,
// "2026-12-24T10:15:03.123+01:00": the capture's time stamps and the published fields share it.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dos.h"

namespace scanpipe::platform {

inline std::string LocalTimeText(const LocalTime& time) {
  // Room for every part at its widest: a time read back from a damaged spool may hold any values.
  const long long offset = std::llabs(static_cast<long long>(time.utcOffsetMinutes));
  char text[128];
  const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02lld:%02lld", time.year,
                                   time.month, time.day, time.hour, time.minute, time.second, time.millisecond,
                                   time.utcOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return std::string(text, length > 0 ? std::min(static_cast<std::size_t>(length), sizeof text - 1) : 0);
}

}  // namespace scanpipe::platform
