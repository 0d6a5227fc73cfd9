#pragma once
// Where each port stands in the tables and on the machine.

#include <array>
#include <cstdint>

#include "core/com_port.h"
#include "core/run_time.h"
#include "platform/uart8250_registers.h"

namespace scanpipe {

// comIrqLines: IRQ4 (COM1, COM3) first, then IRQ3 (COM2, COM4).
inline constexpr std::size_t kIrq4Line = 0;
inline constexpr std::size_t kIrq3Line = 1;

// The ports a line's handler serves, in the order it serves them.
inline constexpr std::array<std::array<int, 2>, 2> kPortsOfLine = {{{1, 3}, {2, 4}}};

inline ComPort& ComPortOf(RunTime& runTime, int port) {
  return runTime.serial.comPorts[static_cast<std::size_t>(port - 1)];
}

// The BIOS data area's word for the port: the UART's I/O base, 0 when there is none.
inline std::uint16_t BiosPortAddress(RunTime& runTime, int port) {
  return runTime.pc.memory.ReadWord(platform::bda::kComBase + 2 * static_cast<std::uint32_t>(port - 1));
}

}  // namespace scanpipe
