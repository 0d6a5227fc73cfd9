#include <array>
#include <new>

#include "core/error_numbers.h"
#include "core/file_record.h"
#include "core/raise_error.h"
#include "core/run_time.h"
#include "serial/serial_port.h"

namespace scanpipe {

namespace {

constexpr std::uint8_t kSpace = 0x20;
constexpr std::uint8_t kQuote = 0x22;
constexpr std::uint8_t kComma = 0x2C;
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kTab = 0x09;
constexpr std::uint8_t kEndOfData = 0x1A;
constexpr std::size_t kFieldBufferSize = 256;

// The open file a field is read from: every fetch checks its mode again.
class FieldSource {
 public:
  FieldSource(RunTime& runTime, const FileRecord& record)
      : runTime_(runTime), record_(record), port_(device_kind::PortOf(record.deviceKind)) {}

  std::uint8_t Fetch() {
    constexpr std::uint16_t kNotReadable = mode_bit::modeOutput | mode_bit::modeAppend | mode_bit::modeBinary;
    if ((record_.mode & kNotReadable) != 0) RaiseError(runTime_, error_number::kBadFileMode);
    return ReadComByte(runTime_, port_);
  }

 private:
  RunTime& runTime_;
  const FileRecord& record_;
  int port_;
};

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

}  // namespace

Text ReadInputField(RunTime& runTime, std::uint16_t fileNumber) {
  const FileRecord* record = FindFile(runTime, fileNumber);
  if (record == nullptr) RaiseError(runTime, error_number::kBadFileNumber);
  if ((record->mode & (mode_bit::modeInput | mode_bit::modeRandom)) == 0) {
    RaiseError(runTime, error_number::kBadFileMode);
  }
  // Fields are read from serial ports only; no other file can give one.
  if (!device_kind::IsSerialPort(record->deviceKind)) RaiseError(runTime, error_number::kBadFileMode);

  FieldSource source(runTime, *record);
  FieldCollector field(runTime);
  std::uint8_t byte = source.Fetch();
  while (byte == kSpace) byte = source.Fetch();
  if (byte == kEndOfData) RaiseError(runTime, error_number::kInputPastEnd);

  if (byte == kQuote) {
    // Everything up to the closing quote belongs to the field; what follows it stays unread.
    for (byte = source.Fetch(); byte != kQuote; byte = source.Fetch()) field.Store(byte);
    return field.Finish();
  }
  while (byte != kComma && byte != kCarriageReturn && byte != kEndOfData) {
    if (byte != kLineFeed && byte != kTab) field.Store(byte);
    byte = source.Fetch();
  }
  return field.Finish();
}

}  // namespace scanpipe
