#pragma once
// The capture's serial port over a long run: with -r a device that is not there yet, or goes
// away (unplugged, its connection dropped), is waited for and opened again with its settings,
// one line on standard error when it goes and one when it is back.

#include <cstdint>

#include "core/text.h"
#include "wedge/capture_program.h"

namespace scanpipe {

struct RunTime;

class CapturePort {
 public:
  CapturePort(const Text& portName, const CaptureSettings& settings, std::uint16_t fileNumber);

  // Open, waiting for the device if need be; false when a stop came first.
  bool Open(RunTime& runTime);
  // Inside the handler of an error from the port: the device went away and is open again (true),
  // or a stop came while it was waited for (false). Any other error goes on as it was.
  bool TakeBack(RunTime& runTime);

 private:
  bool OpenWaiting(RunTime& runTime, bool away);
  bool StopAskedFor(RunTime& runTime) const;
  std::string Name() const {
    return settings_.portLabel.empty() ? std::string(portName_.begin(), portName_.end()) : settings_.portLabel;
  }

  const Text& portName_;
  const CaptureSettings& settings_;
  std::uint16_t fileNumber_;
  int port_;
};

}  // namespace scanpipe
