/*
 * Sets up the four ports as closed and ties each to its interrupt line; this must precede
 * OpenComPort, which follows irqLine.
 */
#include "serial/com_port_table.h"

#include "serial/receive_handler.h"
#include "serial/serial_port.h"

namespace scanpipe {

namespace {

constexpr std::uint8_t kIrq4Bit = 0x10;
constexpr std::uint8_t kIrq3Bit = 0x08;

}  // namespace

void InitComPorts(RunTime& runTime) {
  SerialState& serial = runTime.serial;
  // Ordered as kIrq4Line, kIrq3Line.
  constexpr std::array<std::uint8_t, 2> kVectors = {platform::vectors::kIrq4, platform::vectors::kIrq3};
  for (std::size_t line = 0; line < serial.comIrqLines.size(); ++line) {
    ComIrqLine& irqLine = serial.comIrqLines[line];
    // Holds runTime by reference, so runTime must stay in place while the handler can run.
    irqLine.vectorSlot = [&runTime, line](platform::Registers&) { ComReceiveHandler(runTime, line); };
    irqLine.users = 0;
    irqLine.vector = kVectors[line];
  }
  for (int port = 1; port <= 4; ++port) {
    ComPort& com = ComPortOf(runTime, port);
    const bool onIrq4 = port % 2 == 1;
    com.baseAddress = 0;
    com.receiveSize = kReceiveSize;
    com.picBit = onIrq4 ? kIrq4Bit : kIrq3Bit;
    // Port 3 gets 0x10 and 0xEF: opening ANDs this into the PIC mask, closing ORs picBit.
    com.picUnmask = static_cast<std::uint8_t>(~com.picBit);
    com.irqLine = &serial.comIrqLines[onIrq4 ? kIrq4Line : kIrq3Line];
  }
}

}  // namespace scanpipe
