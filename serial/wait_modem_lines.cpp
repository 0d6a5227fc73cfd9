#include "serial/wait_modem_lines.h"

#include "core/run_time.h"
#include "platform/uart8250_registers.h"

namespace scanpipe {

namespace uart = platform::uart;

namespace {
// A tick is about 55 ms; the count of tries takes it as 50.
constexpr std::uint16_t kMillisecondsPerTry = 50;
}  // namespace

void WaitForNextTick(RunTime& runTime) {
  platform::Pc& pc = runTime.pc;
  pc.interrupts.Disable();
  const std::uint16_t start = pc.memory.ReadWord(platform::bda::kTickCount);
  while (pc.memory.ReadWord(platform::bda::kTickCount) == start) {
    pc.interrupts.WaitForInterrupt();
    pc.interrupts.Disable();
  }
  pc.interrupts.Enable();
}

bool WaitModemLines(RunTime& runTime, const ComPort& com) {
  platform::Pc& pc = runTime.pc;
  pc.interrupts.Enable();  // the tick count advances only with interrupts on
  pc.io.Out(uart::At(com.baseAddress, uart::Register::Mcr), com.modemControl);
  // Odd and at least 1, so even a time-out of 0 makes one test.
  const unsigned tries = (com.lineTimeout / kMillisecondsPerTry) | 1u;
  for (unsigned attempt = 0; attempt < tries; ++attempt) {
    const std::uint8_t status = pc.io.In(uart::At(com.baseAddress, uart::Register::Msr));
    if ((status & com.requiredLines) == com.requiredLines) return true;
    WaitForNextTick(runTime);
  }
  return false;
}

}  // namespace scanpipe
