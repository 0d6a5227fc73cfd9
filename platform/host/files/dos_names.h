#pragma once
// DOS names on the host file system: a name as a DOS program gives it, resolved from the root
// folder to a host path or to one of DOS's device names.

#include <cstdint>
#include <filesystem>

namespace scanpipe::host {

enum class DosDevice : std::uint8_t { kNone, kNul, kCon, kPrinter, kSerial };

struct DosName {
  DosDevice device = DosDevice::kNone;
  int unit = 0;                     // printer 0 to 2, serial port 1 to 4
  std::filesystem::path hostPath;   // a file: the entry found, or the new entry's path
  bool exists = false;
  std::uint16_t error = 0;          // DOS error code when the name leads nowhere; 0 otherwise
};

// `name` ends in a zero byte. `\` and `/` both separate; each component matches an existing
// entry without regard to case, an exact match first; a new entry keeps the spelling given.
// NUL, CON, PRN, AUX, LPT1 to LPT3 and COM1 to COM4, with any extension or a colon, are devices
// in every existing folder. A relative name starts from `current`, which lies in `root`; a name
// that starts with a separator starts from `root`, and `..` climbs no higher than `root`. An empty
// `current` is a current folder that could not be found: a relative name then names only a device.
DosName ResolveDosName(const std::filesystem::path& root, const std::filesystem::path& current,
                       const std::uint8_t* name);

}  // namespace scanpipe::host
