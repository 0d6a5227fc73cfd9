#pragma once
// What makes an input field, apart from where its bytes come from: the collector that gathers a
// field a fieldBuffer at a time, the checks of the file it is read from, and the rules of a field.

#include <array>
#include <cstdint>
#include <new>
#include <optional>

#include "core/error_numbers.h"
#include "core/file_record.h"
#include "core/raise_error.h"
#include "core/text.h"

namespace scanpipe {

namespace field_byte {
inline constexpr std::uint8_t kSpace = 0x20;
inline constexpr std::uint8_t kQuote = 0x22;
inline constexpr std::uint8_t kComma = 0x2C;
inline constexpr std::uint8_t kCarriageReturn = 0x0D;
inline constexpr std::uint8_t kLineFeed = 0x0A;
inline constexpr std::uint8_t kTab = 0x09;
inline constexpr std::uint8_t kEndOfData = 0x1A;
}  // namespace field_byte

// The field as it grows: bytes collect in fieldBuffer and go to the text a full buffer at a time.
class FieldCollector {
 public:
  explicit FieldCollector(RunTime& runTime) : runTime_(runTime) {}

  void Store(std::uint8_t byte) {
    fieldBuffer_[count_++] = byte;
    if (count_ == fieldBuffer_.size()) Flush();
  }

  Text Finish() {
    Flush();
    return std::move(result_);
  }

 private:
  static constexpr std::size_t kFieldBufferSize = 256;

  void Flush() {
    try {
      AppendText(runTime_, result_, fieldBuffer_.data(), count_);
    } catch (const std::bad_alloc&) {
      RaiseError(runTime_, error_number::kOutOfMemory);
    }
    count_ = 0;
  }

  RunTime& runTime_;
  std::array<std::uint8_t, kFieldBufferSize> fieldBuffer_{};
  std::size_t count_ = 0;
  Text result_;
};

// The open serial port a field is read from, checked as the reader checks it before it starts.
const FileRecord& FieldInputFile(RunTime& runTime, std::uint16_t fileNumber);
// The check before every fetch: the file's mode must still allow reading.
void CheckFieldFetch(RunTime& runTime, const FileRecord& record);

// One input field: leading spaces skipped; a quoted field up to the closing quote; otherwise up
// to a comma, CR or 1Ah, with LF and TAB dropped. `fetch` gives the next byte, or nothing when
// the source has stopped giving any: the field then ends with what came, and a stop before any
// of it gives nothing.
template <typename Fetch>
std::optional<Text> ReadFieldFrom(RunTime& runTime, Fetch&& fetch) {
  using namespace field_byte;
  FieldCollector field(runTime);
  std::optional<std::uint8_t> byte = fetch();
  while (byte && *byte == kSpace) byte = fetch();
  if (!byte) return std::nullopt;
  if (*byte == kEndOfData) RaiseError(runTime, error_number::kInputPastEnd);

  if (*byte == kQuote) {
    // Everything up to the closing quote belongs to the field; what follows it stays unread.
    for (byte = fetch(); byte && *byte != kQuote; byte = fetch()) field.Store(*byte);
    return field.Finish();
  }
  while (byte && *byte != kComma && *byte != kCarriageReturn && *byte != kEndOfData) {
    if (*byte != kLineFeed && *byte != kTab) field.Store(*byte);
    byte = fetch();
  }
  return field.Finish();
}

}  // namespace scanpipe
