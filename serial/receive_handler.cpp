/*
 * Moves received bytes from the UARTs of an interrupt line into the ring of the port they belong
 * to. ServePort reads until its UART has no interrupt pending and passes good bytes to StoreByte.
 * A line fault or a full ring just leaves a number in pendingError, which the reader raises later,
 * outside the interrupt; a newer fault replaces one not yet raised.
 */
#include "serial/receive_handler.h"

#include "core/error_numbers.h"
#include "serial/com_port_table.h"

namespace scanpipe {

namespace uart = platform::uart;

namespace {

// Overrun, framing error and break always lose the byte; a parity error does only with "PE".
bool IsLineFault(const ComPort& com, std::uint8_t lineStatus) {
  constexpr std::uint8_t kAlwaysFaults = uart::lsr::kOverrun | uart::lsr::kFramingError | uart::lsr::kBreak;
  if ((lineStatus & kAlwaysFaults) != 0) return true;
  return (lineStatus & uart::lsr::kParityError) != 0 && (com.portOptions & port_option::kParityErrors) != 0;
}

void StoreByte(ComPort& com, std::uint8_t byte) {
  const std::uint16_t count = com.receiveCount;
  // A full ring drops the new byte and keeps those already waiting.
  if (count == com.receiveSize) {
    com.pendingError = error_number::kBufferOverflow;
    return;
  }
  std::uint16_t index = static_cast<std::uint16_t>(com.readIndex + count);
  // One subtraction is enough, as count is below the size here: with size 256, read index 250 and
  // 10 bytes waiting, 260 becomes 4.
  if (index >= com.receiveSize) index = static_cast<std::uint16_t>(index - com.receiveSize);
  (*com.receiveBuffer)[index] = static_cast<std::uint8_t>(byte & com.dataMask);
  com.receiveCount = static_cast<std::uint16_t>(count + 1);
}

void ServePort(platform::IoPorts& io, ComPort& com) {
  const std::uint16_t base = com.baseAddress;
  if (base == 0) return;
  while ((io.In(uart::At(base, uart::Register::Iir)) & uart::iir::kNoInterruptPending) == 0) {
    // Read before the data, because the status describes the byte that the next read removes.
    const std::uint8_t lineStatus = io.In(uart::At(base, uart::Register::Lsr));
    const std::uint8_t byte = io.In(uart::At(base, uart::Register::Rbr));
    if (!IsLineFault(com, lineStatus)) {
      StoreByte(com, byte);
      continue;
    }
    com.pendingError = error_number::kDeviceIoError;
    com.faultStatus = static_cast<std::uint8_t>(lineStatus & uart::lsr::kLineErrors);
    com.faultAhead = com.receiveCount;
    // Whatever else the fault left in the receiver goes with the faulty byte.
    while ((io.In(uart::At(base, uart::Register::Lsr)) & uart::lsr::kLineErrors) != 0) {
      io.In(uart::At(base, uart::Register::Rbr));
    }
  }
}

}  // namespace

void ComReceiveHandler(RunTime& runTime, std::size_t line) {
  platform::Pc& pc = runTime.pc;
  for (const int port : kPortsOfLine[line]) ServePort(pc.io, ComPortOf(runTime, port));
  // Interrupts go off before the controller is released, so the next request cannot nest inside
  // this handler.
  pc.interrupts.Disable();
  pc.io.Out(platform::ports::kPicCommand, platform::pic::kEndOfInterrupt);
}

}  // namespace scanpipe
