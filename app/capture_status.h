#pragma once
// A capture's two status lines for a user at a terminal: once the port is open, what it waits on
// ("COM1 is /dev/ttyUSB0 at 9600 8N1; waiting for fields, Ctrl+C ends"), and at the end how many
// records went where ("12 records written to SCAN.TXT").

#include <cstdint>
#include <optional>
#include <string>

#include "app/command_options.h"
#include "wedge/capture_progress.h"

namespace scanpipe::app {

class CaptureStatusLines final : public CaptureProgress {
 public:
  // `device`: the path or URL the command's port is mapped to.
  CaptureStatusLines(const CommandOptions& options, const std::string& device);

  void Waiting(RunTime& runTime) override;
  void Ended(RunTime& runTime, std::uint32_t records, const Text& destination) override;

 private:
  std::string waiting_;
  std::string typedDestination_;  // the device form's destination as typed; empty: none
};

// The line's format as other serial programs show it: "9600 8N1" without -s, "4800 7E1" for
// -s 4800,e,7; the fields -s leaves out are 9600,n,8,1's.
std::string LineFormatText(const std::optional<std::string>& settings);

// What the capture's destination is to a user: "SCAN.TXT", "standard output", "the screen".
std::string DestinationText(const Text& destination);

}  // namespace scanpipe::app
