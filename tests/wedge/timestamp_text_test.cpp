// A record's time stamp: ISO 8601, milliseconds, the offset from UTC either side of it.
#include <gtest/gtest.h>

#include <optional>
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

// The other forms from the same local time: UTC across a day's and a year's end, the seconds since
// 1970, and the time since the record before (none: 0; a clock set back: below 0).
TEST(TimestampTextTest, UtcEpochAndDeltaForms) {
  const platform::LocalTime newYear{2027, 1, 1, 0, 30, 0, 5, 60};
  const platform::LocalTime later{2027, 1, 1, 0, 30, 1, 255, 60};
  struct Case {
    TimestampForm form;
    platform::LocalTime time;
    std::optional<platform::LocalTime> before;
    const char* text;
  };
  const Case cases[] = {
      {TimestampForm::kUtc, newYear, {}, "2026-12-31T23:30:00.005Z\t"},
      {TimestampForm::kUtc, {2026, 3, 1, 2, 0, 0, 0, -330}, {}, "2026-03-01T07:30:00.000Z\t"},
      {TimestampForm::kEpoch, newYear, {}, "1798759800.005\t"},
      {TimestampForm::kEpoch, {1970, 1, 1, 0, 0, 0, 0, 0}, {}, "0.000\t"},
      {TimestampForm::kDelta, later, {}, "0.000\t"},
      {TimestampForm::kDelta, later, newYear, "1.250\t"},
      {TimestampForm::kDelta, newYear, later, "-1.250\t"},
      {TimestampForm::kLocal, newYear, later, "2027-01-01T00:30:00.005+01:00\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Text text = TimestampText(c.form, c.time, c.before);
    EXPECT_EQ(std::string(text.begin(), text.end()), c.text);
  }
}

}  // namespace
}  // namespace scanpipe
