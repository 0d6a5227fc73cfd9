/*
 * Picks the host device for a COM port from the environment first and the machine's own ttyS node
 * second, giving either a device or the reason there is none.
 */
#include "platform/host/serial/port_mapping.h"

#include <cstdlib>

#include "platform/host/process/first_line.h"
#include "platform/host/serial/system_console.h"

namespace scanpipe::host {

bool IsPresentUart(const std::string& ttyName, const std::filesystem::path& sysfs) {
  const std::string type = FirstLineOf(sysfs / "class" / "tty" / ttyName / "type");
  // The serial core's port type: 0 is none, the number of a UART kind otherwise.
  char* end = nullptr;
  const long value = std::strtol(type.c_str(), &end, 10);
  // Text that does not begin with a number leaves `end` at its start and counts as not present,
  // just like 0.
  return end != type.c_str() && value != 0;
}

PortMapping MappingOf(int port, const std::filesystem::path& sysfs) {
  const std::string name = "COM" + std::to_string(port);
  const std::string variable = "SCANPIPE_" + name;
  // A set variable wins outright: its value is returned as it stands, without the UART and console
  // checks made below.
  if (const char* mapped = std::getenv(variable.c_str())) {
    if (*mapped == '\0') return {{}, name + " is not mapped: " + variable + " is empty"};
    return {mapped, {}};
  }
  const std::string own = "ttyS" + std::to_string(port - 1);
  if (IsPresentUart(own, sysfs) && IsSystemConsole(own, sysfs)) {
    return {{}, name + " is not mapped: " + variable + " is unset and /dev/" + own + " is the system console"};
  }
  if (IsPresentUart(own, sysfs)) return {"/dev/" + own, {}};
  return {{}, name + " is not mapped: " + variable + " is unset and /dev/" + own + " is no UART that is present"};
}

}  // namespace scanpipe::host
