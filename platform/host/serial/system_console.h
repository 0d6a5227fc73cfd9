#pragma once
// Whether the kernel writes its console to a tty: on a virtual machine ttyS0 often is the
// console, and a run that read it would take the login prompt's lines for fields.

#include <filesystem>
#include <string>

namespace scanpipe::host {

// True when `ttyName` ("ttyS0") is named in sysfs's class/tty/console/active, or, where that
// file cannot be read, in the proc file system's "consoles" beside `sysfs` (/proc beside /sys).
bool IsSystemConsole(const std::string& ttyName, const std::filesystem::path& sysfs = "/sys");

}  // namespace scanpipe::host
