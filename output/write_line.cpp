#include "output/write_line.h"

#include <algorithm>
#include <new>
#include <span>
#include <vector>

#include "core/error_numbers.h"
#include "core/raise_error.h"
#include "core/run_time.h"
#include "output/call_dos.h"
#include "output/open_file.h"
#include "output/printer_output.h"
#include "screen/screen_writer.h"
#include "serial/serial_port.h"

namespace scanpipe {

namespace {


constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::array<std::uint8_t, 2> kLineEnd = {kCarriageReturn, kLineFeed};
constexpr std::array<std::uint8_t, 1> kUnixLineEnd = {kLineFeed};
constexpr std::uint16_t kLineFeedAfterReturn = 0x01;  // flags bit 0

// The record of an open file that takes text: input and binary files take none.
FileRecord& TextOutputFile(RunTime& runTime, std::uint16_t fileNumber) {
  FileRecord* record = FindFile(runTime, fileNumber);
  if (record == nullptr) RaiseError(runTime, error_number::kBadFileNumber);
  if ((record->mode & (mode_bit::modeInput | mode_bit::modeBinary)) != 0) RaiseError(runTime, error_number::kBadFileMode);
  return *record;
}

// One character to standard output. DOS drops what a redirected standard output cannot take,
// which loses the field without a word; refused output counts as a short write to a character
// device instead.
void ConsoleOutput(RunTime& runTime, std::uint8_t character) {
  if (!runTime.pc.dos.CharacterOutput(character)) RaiseError(runTime, error_number::kDeviceIoError);
}

// The screen is the destination the user watches: when what it shows reaches no one (a host with
// no terminal and no usable standard error), the field is as lost as a refused console byte.
void CheckDisplayReached(RunTime& runTime) {
  if (!runTime.pc.bios.DisplayReached()) RaiseError(runTime, error_number::kDeviceIoError);
}

int PrinterOf(const FileRecord& record) { return device_kind::PrinterOf(record.deviceKind); }
int PortOf(const FileRecord& record) { return device_kind::PortOf(record.deviceKind); }
bool IsRandom(const FileRecord& record) { return (record.mode & mode_bit::modeRandom) != 0; }

// One DOS write of all the bytes; gives the count DOS wrote.
std::uint16_t WriteToDos(RunTime& runTime, const FileRecord& record, std::span<const std::uint8_t> bytes) {
  const std::uint16_t handle = record.dosHandle;
  return CallDosOrRaise(runTime, [&](platform::Dos& dos) { return dos.Write(handle, bytes); });
}

// A DOS write in full or the error a short count gives: a disk that filled, a device that
// stopped taking bytes.
void WriteAllToDos(RunTime& runTime, FileRecord& record, std::span<const std::uint8_t> bytes) {
  const std::uint16_t count = WriteToDos(runTime, record, bytes);
  record.cursor = static_cast<std::uint16_t>(record.cursor + count);
  if (record.deviceKind == device_kind::kDosDiskFile) record.position += count;
  if (count != bytes.size()) {
    RaiseError(runTime, record.deviceKind == device_kind::kDosDiskFile ? error_number::kDiskFull : error_number::kDeviceIoError);
  }
}

void PutIntoRecord(RunTime& runTime, FileRecord& record, std::span<const std::uint8_t> bytes) {
  if (record.cursor + bytes.size() > static_cast<std::size_t>(record.recordLength)) {
    RaiseError(runTime, error_number::kRecordOverflow);
  }
  std::copy(bytes.begin(), bytes.end(), record.buffer.begin() + record.cursor);
  record.cursor = static_cast<std::uint16_t>(record.cursor + bytes.size());
}

}  // namespace

void WriteText(RunTime& runTime, std::uint16_t fileNumber, const Text& text) {
  FileRecord& record = TextOutputFile(runTime, fileNumber);
  switch (record.deviceKind) {
    case device_kind::kNull:
      record.cursor = static_cast<std::uint16_t>(record.cursor + text.size());
      return;
    case device_kind::kKeyboard:
      RaiseError(runTime, error_number::kBadFileMode);
    case device_kind::kScreen:
      ScreenPrintItem(runTime, text);
      record.cursor = static_cast<std::uint16_t>(runTime.screen.screenColumn - 1);
      CheckDisplayReached(runTime);
      return;
    case device_kind::kConsole:
      for (const std::uint8_t byte : text) {
        ConsoleOutput(runTime, byte);
        ++record.cursor;
      }
      return;
    case device_kind::kLpt1:
    case device_kind::kLpt2:
    case device_kind::kLpt3:
      record.cursor = PrintItem(runTime, PrinterOf(record), text);
      return;
    case device_kind::kCom1:
    case device_kind::kCom2:
    case device_kind::kCom3:
    case device_kind::kCom4:
      for (const std::uint8_t byte : text) WriteComByte(runTime, PortOf(record), byte);
      return;
    default:
      if (record.deviceKind == device_kind::kDosDiskFile && IsRandom(record)) {
        PutIntoRecord(runTime, record, text);
      } else {
        WriteAllToDos(runTime, record, text);
      }
      return;
  }
}

void WriteLineWith(RunTime& runTime, std::uint16_t fileNumber, const Text& text, LineEnd lineEnd) {
  FileRecord& record = TextOutputFile(runTime, fileNumber);
  const bool dosStream = (record.deviceKind == device_kind::kDosDiskFile && !IsRandom(record)) ||
                         record.deviceKind == device_kind::kDosCharacterDevice;
  if (!dosStream) {
    WriteText(runTime, fileNumber, text);
    EndLineWith(runTime, fileNumber, lineEnd);
    return;
  }
  std::vector<std::uint8_t> line;
  try {
    line.reserve(text.size() + kLineEnd.size());
  } catch (const std::bad_alloc&) {
    RaiseError(runTime, error_number::kOutOfMemory);
  }
  line.assign(text.begin(), text.end());
  if (lineEnd == LineEnd::kCarriageReturnLineFeed) line.push_back(kCarriageReturn);
  line.push_back(kLineFeed);
  WriteAllToDos(runTime, record, line);
  record.cursor = 0;
}

void EndLine(RunTime& runTime, std::uint16_t fileNumber) {
  EndLineWith(runTime, fileNumber, LineEnd::kCarriageReturnLineFeed);
}

void EndLineWith(RunTime& runTime, std::uint16_t fileNumber, LineEnd lineEnd) {
  const bool unix = lineEnd == LineEnd::kLineFeed;
  const std::span<const std::uint8_t> lineEndBytes = unix ? std::span<const std::uint8_t>(kUnixLineEnd)
                                                          : std::span<const std::uint8_t>(kLineEnd);
  FileRecord& record = TextOutputFile(runTime, fileNumber);
  switch (record.deviceKind) {
    case device_kind::kNull:
      break;
    case device_kind::kKeyboard:
      RaiseError(runTime, error_number::kBadFileMode);
    case device_kind::kScreen:
      ScreenLineEnd(runTime);
      CheckDisplayReached(runTime);
      break;
    case device_kind::kConsole:
      if (!unix) ConsoleOutput(runTime, kCarriageReturn);
      ConsoleOutput(runTime, kLineFeed);
      break;
    case device_kind::kLpt1:
    case device_kind::kLpt2:
    case device_kind::kLpt3:
      PrintLineEnd(runTime, PrinterOf(record));
      break;
    case device_kind::kCom1:
    case device_kind::kCom2:
    case device_kind::kCom3:
    case device_kind::kCom4:
      if (unix) {
        WriteComByte(runTime, PortOf(record), kLineFeed);
        break;
      }
      WriteComByte(runTime, PortOf(record), kCarriageReturn);
      if ((record.flags & kLineFeedAfterReturn) != 0) WriteComByte(runTime, PortOf(record), kLineFeed);
      break;
    default:
      if (record.deviceKind == device_kind::kDosDiskFile && IsRandom(record)) {
        PutIntoRecord(runTime, record, lineEndBytes);
        return;  // a record keeps its line ends in the buffer: the cursor moves on past them
      }
      WriteAllToDos(runTime, record, lineEndBytes);
      break;
  }
  record.cursor = 0;
}

}  // namespace scanpipe
