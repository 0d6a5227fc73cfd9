// What other wedges put on the broker's presence topics reaches the fleet listing's terminal:
// any topic and message give one line, with no control byte of theirs in it; and any collector
// target either parses or is refused, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "collect/database_target.h"
#include "collect/fleet_listing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The topic's name, a NUL, then the message.
  const std::size_t split = input.find('\0');
  const std::string name = split == std::string::npos ? std::string("till-3/COM1") : input.substr(0, split);
  const std::string message = split == std::string::npos ? input : input.substr(split + 1);
  const std::string lines = scanpipe::host::FleetLines({{name, message}}, 1'800'000'000.0);
  if (lines.empty() || lines.back() != '\n' || lines.find('\n') != lines.size() - 1) std::abort();
  for (const unsigned char c : lines.substr(0, lines.size() - 1)) {
    if (c < 0x20 || c == 0x7F) std::abort();
  }
  scanpipe::host::IsoSeconds(message);
  scanpipe::host::ParseDatabaseTarget(input);
  return 0;
}
