// A record's time stamp: ISO 8601, milliseconds, the offset from UTC either side of it.
#include <gtest/gtest.h>

#include <string>

#include "wedge/timestamp_text.h"

namespace scanpipe {
namespace {

TEST(TimestampTextTest, IsoDateTimeMillisecondsAndOffsetThenATab) {
  struct Case {
    platform::LocalTime time;
    const char* text;
  };
  const Case cases[] = {
      {{2026, 12, 24, 10, 15, 3, 123, 60}, "2026-12-24T10:15:03.123+01:00\t"},
      {{2027, 1, 2, 0, 0, 0, 7, -330}, "2027-01-02T00:00:00.007-05:30\t"},
      {{2026, 6, 30, 23, 59, 59, 999, 0}, "2026-06-30T23:59:59.999+00:00\t"},
      {{2026, 3, 29, 2, 30, 0, 0, 345}, "2026-03-29T02:30:00.000+05:45\t"},
  };
  for (const Case& c : cases) {
    const Text text = TimestampText(c.time);
    EXPECT_EQ(std::string(text.begin(), text.end()), c.text);
  }
}

}  // namespace
}  // namespace scanpipe
