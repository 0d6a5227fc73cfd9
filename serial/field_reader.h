#pragma once
// Fields one after another from an open serial port, for a capture that keeps the port open:
// the field rules of ReadInputField or whole lines, a time-out for each field, and an end when
// the user asks for a stop.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/text.h"
#include "serial/read_com_byte_until.h"

namespace scanpipe {

struct RunTime;

struct FieldReading {
  // A field is a line: it ends at CR or at LF (CR LF is one end); every other byte is kept.
  bool wholeLine = false;
  // The wait for a field ends with error 24 after this many BIOS ticks; 0: no time-out.
  std::uint32_t timeoutTicks = 0;
  // A line error (framing, parity with "PE", overrun, break) drops the field it hit, says so,
  // and the reader goes on; otherwise it is error 57, as for one field.
  bool skipFaultyFields = false;
  // One field as the one-field program reads it: only CR, a comma or 1Ah end it, LF and TAB
  // inside it are dropped, and nothing after a closing quote is read. Whole lines keep theirs.
  bool oneFieldFraming = false;
};

// BIOS ticks (about 18.2 a second) that a wait of `seconds` takes at least.
std::uint32_t TicksOfSeconds(double seconds);

// A capture's fields: CR, LF and CR LF each end one (the LF of a CR LF never starts another);
// outside whole lines a comma ends one too, and a quoted field runs to its closing quote, the
// rest up to the comma or line end being its own. Only a field the device completed is given.
class FieldReader {
 public:
  explicit FieldReader(const FieldReading& reading) : reading_(reading) {}

  // The next field, or nothing at a stop. After a stop, what the device already sent is still
  // read: the reader ends once the line is quiet, and a field it cut off is dropped.
  std::optional<Text> Next(RunTime& runTime, std::uint16_t fileNumber);

  // For a program that commits the records that came together at once: StartGroup marks what
  // the device has sent by now, and FieldWaiting tells whether the next field is whole among
  // those bytes, so that Next gives it without a wait. A field that came after the mark is not,
  // so a device that never pauses cannot hold a group's commit back.
  void StartGroup(RunTime& runTime, std::uint16_t fileNumber);
  bool FieldWaiting(RunTime& runTime, std::uint16_t fileNumber);

  // For a program that polls its device: waits until a field's first byte has come (the LF of a
  // CR LF is none), a fault or a stop is there for Next to deal with (true), or until the tick
  // count has moved on by `ticks` with none of them (false). Takes nothing of a field.
  bool AwaitFieldStart(RunTime& runTime, std::uint16_t fileNumber, std::uint32_t ticks);

  // The bytes of a field under way that the last Next dropped when it ended without one.
  std::size_t dropped() const { return dropped_; }

 private:
  void SayDropped(RunTime& runTime, std::string_view cause) const;
  void SayLineFault(RunTime& runTime, std::uint8_t status, std::size_t dropped) const;
  template <typename Fetch>
  std::optional<Text> NextField(RunTime& runTime, Fetch&& fetch);
  template <typename Fetch>
  std::optional<Text> NextLine(RunTime& runTime, Fetch&& fetch);

  FieldReading reading_;
  bool afterCarriageReturn_ = false;  // a LF that comes next ends no field of its own
  std::size_t taken_ = 0;             // bytes of the field under way, for what a stop drops
  std::size_t dropped_ = 0;
  std::uint32_t groupLeft_ = 0;  // bytes the device had sent at StartGroup, not yet taken
  StopSeen stopSeen_;
};

}  // namespace scanpipe
