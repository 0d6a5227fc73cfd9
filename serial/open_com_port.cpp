#include <algorithm>
#include <new>

#include "core/error_numbers.h"
#include "core/file_record.h"
#include "core/raise_error.h"
#include "core/run_time.h"
#include "platform/uart8250_registers.h"
#include "serial/com_port_table.h"
#include "serial/serial_port.h"
#include "serial/wait_modem_lines.h"

namespace scanpipe {

namespace uart = platform::uart;

namespace {

// A UART that keeps reporting data or errors (nothing at the address reads FFh) would hold the
// drain for ever; stale input is one byte deep, so this many rounds are plenty.
constexpr int kMostDrainRounds = 256;
constexpr std::uint8_t kStaleInput = uart::lsr::kDataReady | uart::lsr::kLineErrors;
constexpr std::uint16_t kNoLineWidth = 0xFF;
constexpr std::uint16_t kLineFeedAfterReturn = 0x01;  // FileRecord flags bit 0

// What an open has taken so far; all of it goes back, newest first, unless the open completes.
class OpenInProgress {
 public:
  OpenInProgress(RunTime& runTime, int port) : runTime_(runTime), port_(port), com_(ComPortOf(runTime, port)) {}
  ~OpenInProgress() {
    if (complete_) return;
    platform::Pc& pc = runTime_.pc;
    if (lineTaken_) {
      SetBaseAddress(0);
      ComIrqLine& line = *com_.irqLine;
      if (--line.users == 0) pc.interrupts.SwapVector(line.vector, line.vectorSlot);
    }
    com_.receiveBuffer.reset();
    if (claimed_) pc.serialDevices.Release(port_);
  }
  OpenInProgress(const OpenInProgress&) = delete;
  OpenInProgress& operator=(const OpenInProgress&) = delete;

  void Claim() {
    switch (runTime_.pc.serialDevices.Claim(port_)) {
      case platform::PortClaim::kClaimed: break;
      case platform::PortClaim::kInUse: RaiseError(runTime_, error_number::kFileAlreadyOpen);
      case platform::PortClaim::kUnavailable: RaiseError(runTime_, error_number::kDeviceUnavailable);
    }
    claimed_ = true;
  }

  void TakeBuffer() {
    try {
      com_.receiveBuffer = std::make_unique<ReceiveBuffer>();
    } catch (const std::bad_alloc&) {
      RaiseError(runTime_, error_number::kOutOfMemory);
    }
  }

  // The first port of a line puts the line's handler into its vector.
  void TakeLine() {
    ComIrqLine& line = *com_.irqLine;
    if (line.users == 0) runTime_.pc.interrupts.SwapVector(line.vector, line.vectorSlot);
    ++line.users;
    lineTaken_ = true;
  }

  // The handler on another thread reads it, so it changes only with interrupts disabled.
  void SetBaseAddress(std::uint16_t base) {
    platform::Interrupts& interrupts = runTime_.pc.interrupts;
    const bool enabled = interrupts.SaveAndDisable();
    com_.baseAddress = base;
    interrupts.Restore(enabled);
  }

  void Complete() { complete_ = true; }

 private:
  RunTime& runTime_;
  int port_;
  ComPort& com_;
  bool claimed_ = false;
  bool lineTaken_ = false;
  bool complete_ = false;
};

void TakeSettings(ComPort& com, const PortSettings& settings) {
  com.dataMask = settings.dataMask;
  com.requiredLines = settings.requiredLines;
  com.modemControl = settings.modemControl;
  com.ctsTimeout = settings.ctsTimeout;
  com.dsrTimeout = settings.dsrTimeout;
  com.cdTimeout = settings.cdTimeout;
  com.portOptions = settings.portOptions;
  com.lineTimeout = std::max({com.ctsTimeout, com.dsrTimeout, com.cdTimeout});
}

void ProgramUart(platform::IoPorts& io, std::uint16_t base, const ComPort& com, const PortSettings& settings) {
  io.Out(uart::At(base, uart::Register::Lcr), uart::lcr::kDivisorLatch);
  io.Out(uart::At(base, uart::Register::Rbr), static_cast<std::uint8_t>(settings.divisor));
  io.Out(uart::At(base, uart::Register::Ier), static_cast<std::uint8_t>(settings.divisor >> 8));
  io.Out(uart::At(base, uart::Register::Lcr), settings.lineControl);
  io.Out(uart::At(base, uart::Register::Mcr), com.modemControl);
  io.Out(uart::At(base, uart::Register::Ier), uart::ier::kReceivedData);
}

// Discards what the UART held before the open.
void DrainStaleInput(platform::IoPorts& io, std::uint16_t base) {
  const std::uint16_t receiver = uart::At(base, uart::Register::Rbr);
  const std::uint16_t lineStatus = uart::At(base, uart::Register::Lsr);
  io.In(receiver);
  for (int round = 0; round < kMostDrainRounds; ++round) {
    io.In(receiver);
    if ((io.In(lineStatus) & kStaleInput) == 0) return;
  }
}

void UnmaskLine(platform::IoPorts& io, const ComPort& com) {
  const std::uint8_t mask = io.In(platform::ports::kPicMask);
  io.Out(platform::ports::kPicMask, static_cast<std::uint8_t>(mask & com.picUnmask));
}

}  // namespace

void OpenComPort(RunTime& runTime, int port, const Text& optionText, FileRecord& record,
                 std::uint16_t fileNumber, std::int16_t recordLength) {
  ComPort& com = ComPortOf(runTime, port);
  const std::uint16_t base = BiosPortAddress(runTime, port);
  if (base == 0) RaiseError(runTime, error_number::kDeviceUnavailable);
  if (com.baseAddress != 0) RaiseError(runTime, error_number::kFileAlreadyOpen);

  OpenInProgress open(runTime, port);
  open.Claim();
  open.TakeBuffer();
  open.TakeLine();

  com.pendingError = 0;
  com.receiveCount = 0;
  com.readIndex = 0;
  PortSettings settings;
  if (!ParsePortOptions(optionText, settings)) RaiseError(runTime, error_number::kBadFileName);
  TakeSettings(com, settings);

  // Set before the UART is programmed, so the handler can serve the port at its first interrupt.
  open.SetBaseAddress(base);
  platform::IoPorts& io = runTime.pc.io;
  ProgramUart(io, base, com, settings);
  if (!runTime.pc.serialDevices.SettingsTaken(port)) RaiseError(runTime, error_number::kDeviceUnavailable);
  if (!WaitModemLines(runTime, com)) RaiseError(runTime, error_number::kDeviceTimeout);
  DrainStaleInput(io, base);
  UnmaskLine(io, com);

  record.deviceKind = static_cast<std::uint16_t>(device_kind::kCom1 + 2 * (port - 1));
  // Random whatever the caller asked, so that the port can be read and written.
  record.mode = mode_bit::modeRandom;
  record.width = kNoLineWidth;
  record.fileNumber = fileNumber;
  record.recordLength = recordLength;
  if ((com.portOptions & port_option::kLineFeed) != 0) record.flags |= kLineFeedAfterReturn;
  open.Complete();
}

}  // namespace scanpipe
