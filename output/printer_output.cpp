#include "output/printer_output.h"

#include "core/error_numbers.h"
#include "core/raise_error.h"
#include "core/run_time.h"
#include "platform/bios.h"

namespace scanpipe {

namespace {

namespace status = platform::printer_status;

constexpr std::uint16_t kUnlimitedWidth = 255;
constexpr std::uint8_t kFirstPrintable = 0x20;
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kLineFeed = 0x0A;

// One byte, one BIOS call: the BIOS does its own waiting. Paper out outranks an I/O error,
// which outranks a time-out.
void Send(RunTime& runTime, int printer, std::uint8_t byte) {
  const std::uint8_t result = runTime.pc.bios.PrintCharacter(static_cast<std::uint8_t>(printer), byte);
  if ((result & status::kOutOfPaper) != 0) RaiseError(runTime, error_number::kOutOfPaper);
  if ((result & status::kIoError) != 0) RaiseError(runTime, error_number::kDeviceIoError);
  if ((result & status::kTimeOut) != 0) RaiseError(runTime, error_number::kDeviceTimeout);
}

void SendLineEnd(RunTime& runTime, int printer) {
  Send(runTime, printer, kCarriageReturn);
  Send(runTime, printer, kLineFeed);
}

// The column starts again, with a line end on the paper unless the printer has no width.
void BreakLine(RunTime& runTime, int printer, PrinterLine& line) {
  line.printerColumn = 0;
  if (line.printerWidth != kUnlimitedWidth) SendLineEnd(runTime, printer);
}

}  // namespace

std::uint16_t PrintItem(RunTime& runTime, int printer, const Text& text) {
  PrinterLine& line = runTime.files.printers[static_cast<std::size_t>(printer)];
  const std::size_t length = text.size();
  if (line.printerColumn + length > line.printerWidth && length <= line.printerWidth) {
    BreakLine(runTime, printer, line);
  }
  for (const std::uint8_t byte : text) {
    Send(runTime, printer, byte);
    if (byte < kFirstPrintable) continue;  // control bytes take no room on the line
    ++line.printerColumn;
    if (line.printerColumn == line.printerWidth) BreakLine(runTime, printer, line);
  }
  return line.printerColumn;
}

void PrintLineEnd(RunTime& runTime, int printer) {
  SendLineEnd(runTime, printer);
  runTime.files.printers[static_cast<std::size_t>(printer)].printerColumn = 0;
}

}  // namespace scanpipe
