#pragma once
// Fields one after another from an open serial port, for a capture that keeps the port open:
// the field rules of ReadInputField or whole lines, a time-out for each field, and an end when
// the user asks for a stop.

#include <cstdint>
#include <optional>

#include "core/text.h"

namespace scanpipe {

struct RunTime;

struct FieldReading {
  // A field is a line: it ends at CR or at LF (CR LF is one end); every other byte is kept.
  bool wholeLine = false;
  // The wait for a field ends with error 24 after this many BIOS ticks; 0: no time-out.
  std::uint32_t timeoutTicks = 0;
};

// BIOS ticks (about 18.2 a second) that a wait of `seconds` takes at least.
std::uint32_t TicksOfSeconds(double seconds);

class FieldReader {
 public:
  explicit FieldReader(const FieldReading& reading) : reading_(reading) {}

  // The next field, or nothing when a stop was asked for while no field was under way. After a
  // stop, what the device already sent is still read: the reader ends once the line is quiet.
  std::optional<Text> Next(RunTime& runTime, std::uint16_t fileNumber);

 private:
  std::optional<Text> NextLine(RunTime& runTime, const struct FileRecord& record);

  FieldReading reading_;
  bool afterCarriageReturn_ = false;  // a LF that comes next ends no line of its own
};

}  // namespace scanpipe
