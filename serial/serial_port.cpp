/*
 * Defines the port service without any input or output: start-up and close do nothing, option
 * parsing reports a fault, and the rest abort. Linking it beside the working definitions would
 * duplicate symbols.
 */
#include "serial/serial_port.h"

#include <cstdlib>

// Scaffolding: replaced by the serial port service.
namespace scanpipe {
void InitComPorts(RunTime&) {}
void OpenComPort(RunTime&, int, const Text&, FileRecord&, std::uint16_t, std::int16_t) { std::abort(); }
void CloseComPort(RunTime&, int) {}
void WriteComByte(RunTime&, int, std::uint8_t) { std::abort(); }
std::uint8_t ReadComByte(RunTime&, int) { std::abort(); }
Text ReadInputField(RunTime&, std::uint16_t) { std::abort(); }
bool ParsePortOptions(const Text&, PortSettings&) { return false; }
}  // namespace scanpipe
