#pragma once
// A record's time stamp, and a tab: the local time as ISO 8601 with milliseconds and the offset
// from UTC ("2026-12-24T10:15:03.123+01:00"), the same in UTC ("2026-12-24T09:15:03.123Z"), the
// seconds since 1970 ("1766567703.123"), or the seconds since the record before ("0.250").

#include <cstdint>
#include <optional>

#include "core/text.h"
#include "platform/dos.h"

namespace scanpipe {

enum class TimestampForm : std::uint8_t { kLocal, kUtc, kEpoch, kDelta };

Text TimestampText(const platform::LocalTime& time);
// `before`: when the record before was completed; none for the first, whose delta is 0.
Text TimestampText(TimestampForm form, const platform::LocalTime& time, const std::optional<platform::LocalTime>& before);

}  // namespace scanpipe
