#include <utility>

#include "core/raise_error.h"
#include "core/run_time.h"
#include "serial/com_port_table.h"
#include "serial/serial_port.h"

namespace scanpipe {

std::uint8_t ReadComByte(RunTime& runTime, int port) {
  ComPort& com = ComPortOf(runTime, port);
  platform::Interrupts& interrupts = runTime.pc.interrupts;
  // Tested with interrupts off, then the halt enables them and sleeps in one step: a byte or a
  // fault that comes after the test still ends the halt.
  interrupts.Disable();
  for (;;) {
    // A fault is reported before any byte still waiting; the bytes stay for the next fetch.
    if (const std::uint16_t fault = std::exchange(com.pendingError, std::uint16_t{0}); fault != 0) {
      interrupts.Enable();
      RaiseError(runTime, static_cast<std::uint8_t>(fault));
    }
    if (com.receiveCount != 0) break;
    interrupts.WaitForInterrupt();
    interrupts.Disable();
  }
  const std::uint8_t byte = (*com.receiveBuffer)[com.readIndex];
  --com.receiveCount;
  if (++com.readIndex == com.receiveSize) com.readIndex = 0;
  interrupts.Enable();
  return byte;
}

}  // namespace scanpipe
