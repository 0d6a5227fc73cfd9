#include "wedge/timestamp_text.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/local_time_text.h"

namespace scanpipe {

namespace {

using Milliseconds = std::chrono::milliseconds;

// The instant a local time names, from its own offset; the clock's days are the civil calendar's.
std::chrono::sys_time<Milliseconds> InstantOf(const platform::LocalTime& time) {
  using namespace std::chrono;
  const sys_days date = year{time.year} / month{static_cast<unsigned>(time.month)} / day{static_cast<unsigned>(time.day)};
  return date + hours{time.hour} + minutes{time.minute - time.utcOffsetMinutes} + seconds{time.second} +
         Milliseconds{time.millisecond};
}

// Seconds with milliseconds, a minus before a count below 0 (a clock set back between records).
std::string SecondsText(std::int64_t milliseconds) {
  const char* sign = milliseconds < 0 ? "-" : "";
  const std::int64_t size = milliseconds < 0 ? -milliseconds : milliseconds;
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%s%lld.%03lld", sign, static_cast<long long>(size / 1000),
                                   static_cast<long long>(size % 1000));
  return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::string UtcText(std::chrono::sys_time<Milliseconds> instant) {
  using namespace std::chrono;
  const sys_days date = floor<days>(instant);
  const year_month_day ymd{date};
  const hh_mm_ss<Milliseconds> clock{instant - date};
  char text[40];
  const int length =
      std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(clock.hours().count()),
                    static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
                    static_cast<int>(clock.subseconds().count()));
  return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace

Text TimestampText(const platform::LocalTime& time) { return TextOf(platform::LocalTimeText(time).append("\t")); }

Text TimestampText(TimestampForm form, const platform::LocalTime& time, const std::optional<platform::LocalTime>& before) {
  switch (form) {
    case TimestampForm::kLocal:
      return TimestampText(time);
    case TimestampForm::kUtc:
      return TextOf(UtcText(InstantOf(time)).append("\t"));
    case TimestampForm::kEpoch:
      return TextOf(SecondsText(InstantOf(time).time_since_epoch().count()).append("\t"));
    case TimestampForm::kDelta:
      return TextOf(SecondsText(before ? (InstantOf(time) - InstantOf(*before)).count() : 0).append("\t"));
  }
  return TimestampText(time);
}

}  // namespace scanpipe
