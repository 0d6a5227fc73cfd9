#include "serial/read_com_byte_until.h"

#include "core/error_numbers.h"
#include "core/raise_error.h"
#include "core/run_time.h"
#include "serial/com_port_table.h"
#include "serial/receive_ring.h"

namespace scanpipe {

std::uint32_t ReadTickCount(RunTime& runTime) {
  platform::Memory& memory = runTime.pc.memory;
  const std::uint32_t low = memory.ReadWord(platform::bda::kTickCount);
  const std::uint32_t high = memory.ReadWord(platform::bda::kTickCount + 2);
  return (high << 16) | low;
}

std::optional<std::uint8_t> ReadComByteUntil(RunTime& runTime, int port, const ByteWait& wait, StopSeen& stopSeen) {
  ComPort& com = ComPortOf(runTime, port);
  platform::Interrupts& interrupts = runTime.pc.interrupts;
  platform::StopRequest* const stop = runTime.pc.stopRequest;
  // As ReadComByte: tested with interrupts off, and the halt enables them and sleeps in one step.
  interrupts.Disable();
  for (;;) {
    if (stop != nullptr && stop->Requested()) {
      // Looked at before the bytes waiting, so that a device that never pauses ends too.
      const std::uint32_t now = ReadTickCount(runTime);
      if (!stopSeen.atTick) stopSeen.atTick = now;
      if (now - *stopSeen.atTick >= kTicksAfterStop) {
        interrupts.Enable();
        return std::nullopt;
      }
    }
    const bool bytesAheadOfFault = wait.faultsInPlace && com.faultAhead != 0 && com.receiveCount != 0;
    if (!bytesAheadOfFault) RaisePendingFault(runTime, interrupts, com);
    if (com.receiveCount != 0) {
      if (com.faultAhead != 0) --com.faultAhead;
      break;
    }
    // The tick count is read only while something is timed, so that an untimed wait sleeps
    // until a device speaks.
    if (wait.timed && ReadTickCount(runTime) - wait.startTick > wait.ticks) {
      interrupts.Enable();
      RaiseError(runTime, error_number::kDeviceTimeout);
    }
    interrupts.WaitForInterrupt();
    interrupts.Disable();
  }
  return TakeReceivedByte(interrupts, com);
}

}  // namespace scanpipe
