#pragma once
// The serial port service: open, send, receive one field, close.

#include <cstdint>
#include <string_view>

#include "core/com_port.h"
#include "core/text.h"

namespace scanpipe {

struct RunTime;
struct FileRecord;

// Once at start-up: every port closed, the lines' handlers in their vector slots.
void InitComPorts(RunTime& runTime);

// `port` is 1 to 4; `optionText` is the name after "COMn:", upper-cased.
void OpenComPort(RunTime& runTime, int port, const Text& optionText, FileRecord& record,
                 std::uint16_t fileNumber, std::int16_t recordLength);
void CloseComPort(RunTime& runTime, int port);

void WriteComByte(RunTime& runTime, int port, std::uint8_t byte);
std::uint8_t ReadComByte(RunTime& runTime, int port);

// Reads one input field from the open file number.
Text ReadInputField(RunTime& runTime, std::uint16_t fileNumber);

// Fills `settings` from the option text; false for a fault.
[[nodiscard]] bool ParsePortOptions(const Text& optionText, PortSettings& settings);

}  // namespace scanpipe
