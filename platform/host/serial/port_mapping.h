#pragma once
// Which host device stands behind COM1 to COM4: SCANPIPE_COMn when set (set and empty: none),
// otherwise the machine's own /dev/ttyS<n-1> when that node is a UART that is present and not
// the system console.

#include <filesystem>
#include <string>

namespace scanpipe::host {

struct PortMapping {
  std::string device;       // empty: no device behind the port
  std::string absentCause;  // why there is none, for a diagnostic
};

// `sysfs` is where the kernel's device tree is read ("/sys"), never by opening a device.
PortMapping MappingOf(int port, const std::filesystem::path& sysfs = "/sys");

// True when the kernel lists the tty (e.g. "ttyS0") as a UART that is present: its "type" is not
// 0. A ttyS node exists for every possible port, present or not.
bool IsPresentUart(const std::string& ttyName, const std::filesystem::path& sysfs = "/sys");

}  // namespace scanpipe::host
