#pragma once
// The serial devices of this machine, as --list shows them: found from /dev and the kernel's
// device tree in sysfs, without opening any of them.

#include <filesystem>
#include <string>
#include <vector>

namespace scanpipe::host {

struct SerialDeviceEntry {
  std::filesystem::path device;             // /dev/ttyUSB0
  std::vector<std::filesystem::path> links;  // its names under /dev/serial/by-id
  std::string driver;                       // ftdi_sio, cdc_acm, serial8250; empty when unknown
  std::string usb;                          // "0403:6001 FTDI FT232R USB UART"; empty when not USB
  std::vector<int> ports;                   // the COMn that map to it
  bool systemConsole = false;               // the kernel's console is on it
};

// `dev` and `sysfs` are "/dev" and "/sys" but for tests. The ports' mapping is the environment's.
std::vector<SerialDeviceEntry> ListSerialDevices(const std::filesystem::path& dev = "/dev",
                                                 const std::filesystem::path& sysfs = "/sys");

// One line for the entry: "/dev/ttyUSB0: ftdi_sio, USB 0403:6001 FTDI FT232R; COM1", then a line
// for each of its by-id names.
std::string DescribeSerialDevice(const SerialDeviceEntry& entry);

// A line for each COMn in force: "COM1 is /dev/pts/3", "COM2 is rfc2217://scale:2000", or why it
// has none ("COM3 is not mapped: ...").
std::string DescribePortMappings(const std::filesystem::path& sysfs = "/sys");

}  // namespace scanpipe::host
