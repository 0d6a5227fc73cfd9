#pragma once
// Who holds a device another program has open: a run refused the line can name the program to
// close rather than leave the user to hunt for it.

#include <sys/types.h>

#include <optional>
#include <string>

namespace scanpipe::host {

struct DeviceHolder {
  pid_t pid = 0;
  std::string program;  // its command name, as ps shows it
};

// The process that holds a lock on `device` (/proc/locks), or else one other than this one that
// has it open (/proc/*/fd, where this user may look); nothing when neither can be seen.
std::optional<DeviceHolder> FindDeviceHolder(const std::string& device);

}  // namespace scanpipe::host
