#include "core/run_time.h"
#include "platform/uart8250_registers.h"
#include "serial/com_port_table.h"
#include "serial/serial_port.h"

namespace scanpipe {

namespace uart = platform::uart;

void CloseComPort(RunTime& runTime, int port) {
  ComPort& com = ComPortOf(runTime, port);
  if (com.baseAddress == 0) return;  // not open: nothing to give back, and users stays right
  platform::Pc& pc = runTime.pc;

  // RTS and OUT2 drop in every case; with OUT2 off the UART no longer drives its request line.
  const bool keepDtr = (com.portOptions & port_option::kKeepDtr) != 0;
  pc.io.Out(uart::At(com.baseAddress, uart::Register::Mcr), keepDtr ? uart::mcr::kDtr : 0);

  const std::uint8_t masked = static_cast<std::uint8_t>(pc.io.In(platform::ports::kPicMask) | com.picBit);
  ComIrqLine& line = *com.irqLine;
  if (--line.users == 0) {
    pc.io.Out(platform::ports::kPicMask, masked);
    pc.interrupts.SwapVector(line.vector, line.vectorSlot);
  }

  // After this the handler leaves the port alone, so the buffer can go; unread bytes and an
  // unreported fault go with it.
  const bool enabled = pc.interrupts.SaveAndDisable();
  com.baseAddress = 0;
  pc.interrupts.Restore(enabled);
  com.receiveBuffer.reset();
  pc.serialDevices.Release(port);
}

}  // namespace scanpipe
