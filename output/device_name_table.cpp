/*
 * Matches the start of nameBuffer, ignoring ASCII case, against the packed device names and turns
 * the matching index into a device kind.
 */
#include "output/device_name_table.h"

#include "core/run_time.h"
#include "output/open_file.h"

namespace scanpipe {

namespace {
std::uint8_t UpperCase(std::uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 'a' + 'A') : c; }
}  // namespace

std::optional<std::uint16_t> LookupDevice(const RunTime& runTime) {
  const auto& name = runTime.files.nameBuffer;
  const std::size_t entries = deviceNameTable.size() / kDeviceNameLength;
  for (std::size_t entry = 0; entry < entries; ++entry) {
    const std::string_view device = deviceNameTable.substr(entry * kDeviceNameLength, kDeviceNameLength);
    bool same = true;
    // Characters after the fifth are the device's options (a port's line settings) or ignored.
    for (std::size_t i = 0; i < kDeviceNameLength && same; ++i) {
      // Only the buffer is folded, since the table is already upper case. The colon counts too, so
      // "com1:" matches but "com1" does not.
      same = UpperCase(name[i]) == static_cast<std::uint8_t>(device[i]);
    }
    // For example, COM1: is entry 7, at offset 35, and gives kind 14.
    if (same) return static_cast<std::uint16_t>(2 * entry);
  }
  return std::nullopt;
}

}  // namespace scanpipe
