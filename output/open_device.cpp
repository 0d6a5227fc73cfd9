/*
 * Fills the record for one of the run time's own devices, or hands a serial port to OpenComPort
 * with the options that follow its name. Binary, append and sharing requests are refused first,
 * whatever the device. The others have one direction each, input for the keyboard and output for
 * the rest, and asking for the opposite raises before the record is touched.
 */
#include "core/error_numbers.h"
#include "core/raise_error.h"
#include "core/run_time.h"
#include "output/device_name_table.h"
#include "output/open_branches.h"
#include "serial/serial_port.h"

namespace scanpipe {

namespace {

constexpr std::uint16_t kNoLineWidth = 0xFF;
constexpr std::uint16_t kNoLineFeedFlags = 1;  // consulted only by the serial ports


}  // namespace

void OpenDevice(RunTime& runTime, std::uint16_t deviceKind, const OpenRequest& request, FileRecord& record) {
  std::uint8_t mode = request.mode;
  if ((mode & (mode_bit::modeBinary | mode_bit::modeAppend)) != 0 || (request.access & access_bits::kSharing) != 0) {
    RaiseError(runTime, error_number::kBadFileMode);
  }
  if (device_kind::IsSerialPort(deviceKind)) {
    const int port = device_kind::PortOf(deviceKind);
    const auto& name = runTime.files.nameBuffer;
    Text optionText;
    // Relies on the zero that ends the name: "COM1:9600,N" gives "9600,N", and a bare "COM1:"
    // gives an empty text.
    for (std::size_t i = kDeviceNameLength; name[i] != 0; ++i) optionText.push_back(name[i]);
    OpenComPort(runTime, port, optionText, record, request.fileNumber, request.recordLength);
    return;
  }

  // Random access is dropped rather than refused, so a random open of the screen becomes plain
  // output.
  mode = static_cast<std::uint8_t>(mode & ~mode_bit::modeRandom);
  if (deviceKind == device_kind::kKeyboard) {
    mode |= mode_bit::modeInput;
    if ((mode & mode_bit::modeOutput) != 0) RaiseError(runTime, error_number::kBadFileMode);
  } else {
    mode |= mode_bit::modeOutput;
    if ((mode & mode_bit::modeInput) != 0) RaiseError(runTime, error_number::kBadFileMode);
  }

  record.deviceKind = deviceKind;
  record.width = kNoLineWidth;
  if (device_kind::IsPrinter(deviceKind)) {
    record.width = runTime.files.printers[static_cast<std::size_t>(device_kind::PrinterOf(deviceKind))].printerWidth;
  }
  record.mode = mode;
  record.access = request.access;
  record.fileNumber = request.fileNumber;
  record.recordLength = request.recordLength;
  record.flags = kNoLineFeedFlags;
}

}  // namespace scanpipe
