/*
 * Ends the local time text with a tab, ready to precede a record.
 */
#include "wedge/timestamp_text.h"

#include "platform/local_time_text.h"

namespace scanpipe {

Text TimestampText(const platform::LocalTime& time) { return TextOf(platform::LocalTimeText(time).append("\t")); }

}  // namespace scanpipe
