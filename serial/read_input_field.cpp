#include <optional>

#include "core/error_numbers.h"
#include "core/file_record.h"
#include "core/raise_error.h"
#include "core/run_time.h"
#include "serial/field_syntax.h"
#include "serial/serial_port.h"

namespace scanpipe {

const FileRecord& FieldInputFile(RunTime& runTime, std::uint16_t fileNumber) {
  const FileRecord* record = FindFile(runTime, fileNumber);
  if (record == nullptr) RaiseError(runTime, error_number::kBadFileNumber);
  if ((record->mode & (mode_bit::modeInput | mode_bit::modeRandom)) == 0) {
    RaiseError(runTime, error_number::kBadFileMode);
  }
  // Fields are read from serial ports only; no other file can give one.
  if (!device_kind::IsSerialPort(record->deviceKind)) RaiseError(runTime, error_number::kBadFileMode);
  return *record;
}

void CheckFieldFetch(RunTime& runTime, const FileRecord& record) {
  constexpr std::uint16_t kNotReadable = mode_bit::modeOutput | mode_bit::modeAppend | mode_bit::modeBinary;
  if ((record.mode & kNotReadable) != 0) RaiseError(runTime, error_number::kBadFileMode);
}

Text ReadInputField(RunTime& runTime, std::uint16_t fileNumber) {
  const FileRecord& record = FieldInputFile(runTime, fileNumber);
  const int port = device_kind::PortOf(record.deviceKind);
  // This reader waits as long as it takes: every fetch gives a byte.
  std::optional<Text> field = ReadFieldFrom(runTime, [&]() -> std::optional<std::uint8_t> {
    CheckFieldFetch(runTime, record);
    return ReadComByte(runTime, port);
  });
  return std::move(*field);
}

}  // namespace scanpipe
