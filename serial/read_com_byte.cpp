#include "core/run_time.h"
#include "serial/com_port_table.h"
#include "serial/receive_ring.h"
#include "serial/serial_port.h"

namespace scanpipe {

std::uint8_t ReadComByte(RunTime& runTime, int port) {
  ComPort& com = ComPortOf(runTime, port);
  platform::Interrupts& interrupts = runTime.pc.interrupts;
  // Tested with interrupts off, then the halt enables them and sleeps in one step: a byte or a
  // fault that comes after the test still ends the halt.
  interrupts.Disable();
  for (;;) {
    RaisePendingFault(runTime, interrupts, com);
    if (com.receiveCount != 0) break;
    interrupts.WaitForInterrupt();
    interrupts.Disable();
  }
  return TakeReceivedByte(interrupts, com);
}

}  // namespace scanpipe
