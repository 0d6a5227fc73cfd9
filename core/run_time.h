#pragma once
// Everything the run-time services share: the machine and the state of each subsystem.

#include <cstdint>

#include "core/com_port.h"
#include "core/error_state.h"
#include "core/file_record.h"
#include "core/screen_state.h"
#include "platform/pc.h"

namespace scanpipe {

struct StartupState {
  std::uint16_t dosVersion = 0;  // major in the low byte, minor in the high byte
  std::uint16_t pspSegment = 0;
  std::uint16_t memoryTop = 0;   // segment where the program's memory block ends
};

struct RunTime {
  explicit RunTime(platform::Pc& machine) : pc(machine) {}
  RunTime(const RunTime&) = delete;
  RunTime& operator=(const RunTime&) = delete;

  std::uint8_t DosMajorVersion() const { return static_cast<std::uint8_t>(startup.dosVersion); }

  platform::Pc& pc;
  StartupState startup;
  ErrorState errors;
  ScreenState screen;
  SerialState serial;
  FileTable files;
};

}  // namespace scanpipe
