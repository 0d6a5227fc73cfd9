/*
 * Sends one byte: waits for the required modem lines, raising error 24 if they stay off, then for
 * the UART to have room, and then writes.
 */
#include "core/error_numbers.h"
#include "core/raise_error.h"
#include "core/run_time.h"
#include "platform/uart8250_registers.h"
#include "serial/com_port_table.h"
#include "serial/serial_port.h"
#include "serial/wait_modem_lines.h"

namespace scanpipe {

namespace uart = platform::uart;

void WriteComByte(RunTime& runTime, int port, std::uint8_t byte) {
  const ComPort& com = ComPortOf(runTime, port);
  if (!WaitModemLines(runTime, com)) RaiseError(runTime, error_number::kDeviceTimeout);
  platform::Pc& pc = runTime.pc;
  const std::uint16_t lineStatus = uart::At(com.baseAddress, uart::Register::Lsr);
  // No time-out: a UART always empties its holding register in a character time.
  pc.interrupts.Disable();
  // Any interrupt ends the halt, the timer tick included, and the status is then read again.
  while ((pc.io.In(lineStatus) & uart::lsr::kTransmitHoldingEmpty) == 0) {
    pc.interrupts.WaitForInterrupt();
    pc.interrupts.Disable();
  }
  pc.interrupts.Enable();
  // Rbr shares its address with the transmit holding register, which is what a write reaches.
  pc.io.Out(uart::At(com.baseAddress, uart::Register::Rbr), byte);
}

}  // namespace scanpipe
