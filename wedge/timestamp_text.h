#pragma once
// A record's time stamp as ISO 8601 with milliseconds and the offset from UTC, and a tab:
// "2026-12-24T10:15:03.123+01:00\t".

#include "core/text.h"
#include "platform/dos.h"

namespace scanpipe {

Text TimestampText(const platform::LocalTime& time);

}  // namespace scanpipe
