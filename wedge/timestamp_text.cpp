#include "wedge/timestamp_text.h"

#include <cstdio>
#include <cstdlib>

namespace scanpipe {

Text TimestampText(const platform::LocalTime& time) {
  const int offset = std::abs(time.utcOffsetMinutes);
  char text[40];
  const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d\t", time.year,
                                   time.month, time.day, time.hour, time.minute, time.second, time.millisecond,
                                   time.utcOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return Text(text, text + (length > 0 ? length : 0));
}

}  // namespace scanpipe
