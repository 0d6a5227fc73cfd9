#include "serial/field_reader.h"

#include <algorithm>
#include <string>

#include "core/diagnose.h"
#include "core/error_numbers.h"
#include "core/raise_error.h"
#include "core/round_up.h"

#include "core/file_record.h"
#include "core/run_time.h"
#include "platform/uart8250_registers.h"
#include "serial/com_port_table.h"
#include "serial/field_syntax.h"
#include "serial/read_com_byte_until.h"
#include "serial/receive_ring.h"

namespace scanpipe {

namespace {
constexpr double kTicksPerSecond = 1'193'182.0 / 65'536.0;
constexpr std::uint32_t kLongestWait = 0x7FFFFFFF;

bool EndsLine(std::uint8_t byte) { return byte == field_byte::kCarriageReturn || byte == field_byte::kLineFeed; }

bool EndsField(std::uint8_t byte) {
  return EndsLine(byte) || byte == field_byte::kComma || byte == field_byte::kEndOfData;
}

bool EndsOneField(std::uint8_t byte) {
  return byte == field_byte::kCarriageReturn || byte == field_byte::kComma || byte == field_byte::kEndOfData;
}
}  // namespace

std::uint32_t TicksOfSeconds(double seconds) {
  const double ticks = RoundUp(seconds * kTicksPerSecond);
  if (!(ticks > 0)) return 0;
  return ticks >= kLongestWait ? kLongestWait : static_cast<std::uint32_t>(ticks);
}

std::optional<Text> FieldReader::Next(RunTime& runTime, std::uint16_t fileNumber) {
  const FileRecord& record = FieldInputFile(runTime, fileNumber);
  const int port = device_kind::PortOf(record.deviceKind);
  const ByteWait wait{reading_.timeoutTicks != 0, reading_.timeoutTicks != 0 ? ReadTickCount(runTime) : 0,
                      reading_.timeoutTicks, reading_.skipFaultyFields};
  taken_ = 0;
  dropped_ = 0;
  // The LF of a CR LF is taken here, before the field, so that it belongs to none.
  auto fetch = [&]() -> std::optional<std::uint8_t> {
    for (;;) {
      CheckFieldFetch(runTime, record);
      const std::optional<std::uint8_t> byte = ReadComByteUntil(runTime, port, wait, stopSeen_);
      if (!byte) return byte;
      if (groupLeft_ != 0) --groupLeft_;
      const bool pairedLineFeed = afterCarriageReturn_ && *byte == field_byte::kLineFeed;
      afterCarriageReturn_ = false;
      if (pairedLineFeed) continue;
      ++taken_;
      return byte;
    }
  };
  // A line error drops the field it hit, up to its end, and the capture goes on. A device gone
  // shows as a break too: that one ends the run.
  std::optional<std::uint8_t> fault;  // the LSR bits of the fault being dealt with
  bool skipToEnd = false;
  std::size_t faultDropped = 0;
  for (;;) {
    taken_ = 0;
    try {
      if (fault) {
        std::optional<std::uint8_t> byte;
        if (skipToEnd) {
          do byte = fetch();
          while (byte && !(reading_.wholeLine ? EndsLine(*byte) : EndsField(*byte)));
          afterCarriageReturn_ = byte && *byte == field_byte::kCarriageReturn;
        }
        faultDropped += taken_;
        SayLineFault(runTime, *fault, faultDropped);
        fault.reset();
        if (skipToEnd && !byte) return std::nullopt;  // the stop came first
        taken_ = 0;
      }
      std::optional<Text> field = reading_.wholeLine ? NextLine(runTime, fetch) : NextField(runTime, fetch);
      if (!field) {
        dropped_ = taken_;
        if (dropped_ != 0) SayDropped(runTime, "stop");
      }
      return field;
    } catch (const RaisedError&) {
      if (taken_ != 0 && runTime.errors.errorNumber == error_number::kDeviceTimeout) SayDropped(runTime, "time-out");
      const ComPort& com = ComPortOf(runTime, port);
      const bool lineFault = reading_.skipFaultyFields && runTime.errors.errorNumber == error_number::kDeviceIoError &&
                             com.faultStatus != 0 && !runTime.pc.serialDevices.Gone(port);
      if (!lineFault) throw;
      runTime.errors.errorNumber = 0;
      runTime.errors.errorOffset = 0;
      if (!fault) faultDropped = 0;
      faultDropped += taken_;
      // Mid-field the fault hit the field under way. Between fields it hit the next one, whose
      // character it took, unless it was a break, which takes none.
      namespace lsr = platform::uart::lsr;
      skipToEnd = skipToEnd || taken_ != 0 || (com.faultStatus & lsr::kBreak) == 0;
      fault = com.faultStatus;
      afterCarriageReturn_ = false;
    }
  }
}

void FieldReader::SayLineFault(RunTime& runTime, std::uint8_t status, std::size_t dropped) const {
  namespace lsr = platform::uart::lsr;
  const char* name = (status & lsr::kBreak) != 0          ? "a break"
                     : (status & lsr::kFramingError) != 0 ? "a framing error"
                     : (status & lsr::kParityError) != 0  ? "a parity error"
                                                          : "an overrun";
  Diagnose(runTime, std::string(name) + " on the line: " +
                        (dropped == 0 ? std::string("between fields, nothing dropped")
                                      : "the field it hit was not written (" + std::to_string(dropped) +
                                            (dropped == 1 ? " byte" : " bytes") + " dropped)"));
}

void FieldReader::StartGroup(RunTime& runTime, std::uint16_t fileNumber) {
  const FileRecord& record = FieldInputFile(runTime, fileNumber);
  const int port = device_kind::PortOf(record.deviceKind);
  const ComPort& com = ComPortOf(runTime, port);
  platform::Interrupts& interrupts = runTime.pc.interrupts;
  interrupts.Disable();
  groupLeft_ = com.receiveCount + runTime.pc.serialDevices.Queued(port);
  interrupts.Enable();
}

bool FieldReader::FieldWaiting(RunTime& runTime, std::uint16_t fileNumber) {
  const FileRecord& record = FieldInputFile(runTime, fileNumber);
  const ComPort& com = ComPortOf(runTime, device_kind::PortOf(record.deviceKind));
  platform::Interrupts& interrupts = runTime.pc.interrupts;
  for (;;) {
    interrupts.Disable();
    bool ends = false;
    // Only bytes the device had sent at the group's start count. A fault is for Next to deal
    // with after a wait, and a quote may hold line ends: neither is counted on.
    const std::uint32_t counted = std::min<std::uint32_t>(com.receiveCount, groupLeft_);
    for (std::uint32_t i = 0; i < counted && com.pendingError == 0; ++i) {
      const std::uint8_t byte = (*com.receiveBuffer)[(com.readIndex + i) % com.receiveSize];
      if (i == 0 && afterCarriageReturn_ && byte == field_byte::kLineFeed) continue;
      if (!reading_.wholeLine && byte == field_byte::kQuote) break;
      if (reading_.wholeLine ? EndsLine(byte) : EndsField(byte)) {
        ends = true;
        break;
      }
    }
    const std::uint32_t room = static_cast<std::uint32_t>(com.receiveSize - com.receiveCount);
    interrupts.Enable();
    if (ends) return true;
    // The rest of a field under way may have come too: taken in as far as the ring has room.
    if (room == 0 || com.pendingError != 0 || !interrupts.ServeWaiting(room)) return false;
  }
}

bool FieldReader::AwaitFieldStart(RunTime& runTime, std::uint16_t fileNumber, std::uint32_t ticks) {
  const FileRecord& record = FieldInputFile(runTime, fileNumber);
  ComPort& com = ComPortOf(runTime, device_kind::PortOf(record.deviceKind));
  platform::Interrupts& interrupts = runTime.pc.interrupts;
  platform::StopRequest* const stop = runTime.pc.stopRequest;
  const std::uint32_t start = ReadTickCount(runTime);
  interrupts.Disable();
  for (;;) {
    if (com.pendingError != 0 || (stop != nullptr && stop->Requested())) break;
    if (com.receiveCount != 0) {
      // The LF after a field's CR belongs to no field: it starts none.
      if (!afterCarriageReturn_ || (*com.receiveBuffer)[com.readIndex] != field_byte::kLineFeed) break;
      if (com.faultAhead != 0) --com.faultAhead;
      if (groupLeft_ != 0) --groupLeft_;
      TakeReceivedByte(interrupts, com);
      afterCarriageReturn_ = false;
      interrupts.Disable();
      continue;
    }
    if (ReadTickCount(runTime) - start >= ticks) {
      interrupts.Enable();
      return false;
    }
    interrupts.WaitForInterrupt();
    interrupts.Disable();
  }
  interrupts.Enable();
  return true;
}

void FieldReader::SayDropped(RunTime& runTime, std::string_view cause) const {
  Diagnose(runTime, "a field cut off by the " + std::string(cause) + " was not written (" + std::to_string(taken_) +
                        (taken_ == 1 ? " byte" : " bytes") + " dropped)");
}

template <typename Fetch>
std::optional<Text> FieldReader::NextField(RunTime& runTime, Fetch&& fetch) {
  using namespace field_byte;
  FieldCollector field(runTime);
  std::optional<std::uint8_t> byte = fetch();
  while (byte && *byte == kSpace) byte = fetch();
  if (!byte) return std::nullopt;
  if (*byte == kEndOfData) RaiseError(runTime, error_number::kInputPastEnd);

  if (*byte == kQuote) {
    for (byte = fetch(); byte && *byte != kQuote; byte = fetch()) field.Store(*byte);
    if (!byte) return std::nullopt;
    if (reading_.oneFieldFraming) return field.Finish();
    // Complete at its closing quote; what follows up to the comma or line end is its own.
    for (byte = fetch(); byte && !EndsField(*byte); byte = fetch()) {
    }
  } else {
    const auto ends = reading_.oneFieldFraming ? EndsOneField : EndsField;
    while (byte && !ends(*byte)) {
      if (*byte != kTab && !(reading_.oneFieldFraming && *byte == kLineFeed)) field.Store(*byte);
      byte = fetch();
    }
    if (!byte) return std::nullopt;
  }
  afterCarriageReturn_ = byte && *byte == kCarriageReturn;
  return field.Finish();
}

template <typename Fetch>
std::optional<Text> FieldReader::NextLine(RunTime& runTime, Fetch&& fetch) {
  FieldCollector line(runTime);
  for (;;) {
    const std::optional<std::uint8_t> byte = fetch();
    if (!byte) return std::nullopt;
    if (EndsLine(*byte)) {
      afterCarriageReturn_ = *byte == field_byte::kCarriageReturn;
      return line.Finish();
    }
    line.Store(*byte);
  }
}

}  // namespace scanpipe
