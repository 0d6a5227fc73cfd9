#include "platform/host/serial/serial_device_list.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/host/process/failure_cause.h"
#include "platform/host/process/first_line.h"
#include "platform/host/serial/port_mapping.h"
#include "platform/host/serial/system_console.h"

namespace scanpipe::host {

namespace fs = std::filesystem;

namespace {

// The same node, through links or not. std::filesystem::equivalent refuses device nodes.
bool SameNode(const fs::path& a, const fs::path& b) {
  struct stat first {};
  struct stat second {};
  // stat follows links, so a by-id link and its node give the same device and inode pair; a path
  // that cannot be read matches nothing.
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

bool StartsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// What sysfs tells of the tty's hardware: the driver and, for a USB device, the ids and names.
void DescribeFromSysfs(SerialDeviceEntry& entry, const fs::path& sysfs) {
  std::error_code error;
  const fs::path device = sysfs / "class" / "tty" / entry.device.filename() / "device";
  // The links are resolved first so that parent_path climbs the real device tree and not the path
  // under class/tty.
  fs::path at = fs::canonical(device, error);
  if (error) return;
  // Climbs from the tty's hardware towards the root; the nearest usable driver and the nearest USB
  // ids win, since both are kept once set.
  for (; !at.empty() && at != at.root_path() && at != sysfs; at = at.parent_path()) {
    if (entry.driver.empty()) {
      // Newer kernels put the serial core's own "port" and "ctrl" devices between the tty and
      // the hardware; the hardware's driver is the one a user knows.
      std::error_code none;
      const std::string driver = fs::read_symlink(at / "driver", none).filename().string();
      if (!none && driver != "port" && driver != "ctrl") entry.driver = driver;
    }
    // Hubs further up have an idVendor too, so the climb must not replace ids already found. The
    // `continue` still moves on to the parent.
    if (!entry.usb.empty() || !fs::exists(at / "idVendor", error)) continue;
    entry.usb = FirstLineOf(at / "idVendor") + ":" + FirstLineOf(at / "idProduct");
    for (const char* name : {"manufacturer", "product"}) {
      const std::string text = FirstLineOf(at / name);
      if (!text.empty()) entry.usb += " " + text;
    }
  }
}

}  // namespace

std::vector<SerialDeviceEntry> ListSerialDevices(const fs::path& dev, const fs::path& sysfs) {
  std::vector<SerialDeviceEntry> entries;
  std::error_code error;
  for (const fs::directory_entry& node : fs::directory_iterator(dev, error)) {
    const std::string name = node.path().filename().string();
    const bool wanted = StartsWith(name, "ttyUSB") || StartsWith(name, "ttyACM") ||
                        (StartsWith(name, "ttyS") && IsPresentUart(name, sysfs));
    if (wanted) entries.push_back({node.path(), {}, {}, {}, {}});
  }
  // Directory order is unspecified, so sorting keeps the output stable. Paths compare as text:
  // ttyUSB10 comes before ttyUSB2.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.device < b.device; });

  // The pointer goes into `entries` and is invalid once a push_back reallocates the vector, so use
  // it before the list grows.
  auto entryFor = [&](const fs::path& target) -> SerialDeviceEntry* {
    for (SerialDeviceEntry& entry : entries) {
      if (SameNode(entry.device, target)) return &entry;
    }
    return nullptr;
  };
  std::vector<fs::path> links;
  for (const fs::directory_entry& link : fs::directory_iterator(dev / "serial" / "by-id", error)) {
    links.push_back(link.path());
  }
  std::sort(links.begin(), links.end());
  for (const fs::path& link : links) {
    SerialDeviceEntry* entry = entryFor(link);
    // The link leads to a node the name filter did not take. It is added under its resolved path,
    // after the sorted entries, and a later link to the same node then finds it; a dangling link
    // is skipped.
    if (entry == nullptr) {
      std::error_code broken;
      const fs::path target = fs::canonical(link, broken);
      if (broken) continue;
      entries.push_back({target, {}, {}, {}, {}});
      entry = &entries.back();
    }
    entry->links.push_back(link);
  }
  for (SerialDeviceEntry& entry : entries) {
    DescribeFromSysfs(entry, sysfs);
    entry.systemConsole = IsSystemConsole(entry.device.filename().string(), sysfs);
  }
  for (int port = 1; port <= 4; ++port) {
    const PortMapping mapping = MappingOf(port, sysfs);
    if (mapping.device.empty()) continue;
    // A mapping that matches no listed node, such as a network URL, is left out here. Two ports
    // may name one device, and then both are recorded on its entry.
    if (SerialDeviceEntry* entry = entryFor(mapping.device)) entry->ports.push_back(port);
  }
  return entries;
}

std::string DescribeSerialDevice(const SerialDeviceEntry& entry) {
  std::string line = entry.device.string() + ":";
  std::string what = entry.driver.empty() ? "driver unknown" : entry.driver;
  if (!entry.usb.empty()) what += ", USB " + entry.usb;
  if (entry.systemConsole) what += ", the system console";
  line += " " + what;
  for (std::size_t i = 0; i < entry.ports.size(); ++i) {
    // Ports 1 and 3 add "; COM1, COM3" to the line.
    line += (i == 0 ? "; " : ", ") + ("COM" + std::to_string(entry.ports[i]));
  }
  line += '\n';
  for (const fs::path& link : entry.links) line += "  " + link.string() + '\n';
  return line;
}

namespace {

// Unix 98 pseudo-terminal slaves (/dev/pts/N) have these majors.
constexpr unsigned kFirstPtyMajor = 136;
constexpr unsigned kLastPtyMajor = 143;

// What a mapped path is now, as far as looking at it without opening tells: a device that is
// not there, or one that is a pseudo-terminal rather than a line.
std::string WhatThePathIs(const std::string& device) {
  if (device.find("://") != std::string::npos) return {};
  struct stat found {};
  if (::stat(device.c_str(), &found) != 0) return std::string(": not there (").append(std::strerror(errno)).append(")");
  if (S_ISCHR(found.st_mode) && ::major(found.st_rdev) >= kFirstPtyMajor && ::major(found.st_rdev) <= kLastPtyMajor) {
    return ", a pseudo-terminal";
  }
  return {};
}

}  // namespace

std::string DescribePortMappings(const fs::path& sysfs) {
  std::string text;
  for (int port = 1; port <= 4; ++port) {
    const PortMapping mapping = MappingOf(port, sysfs);
    text += mapping.device.empty() ? mapping.absentCause
                                   : "COM" + std::to_string(port) + " is " + EscapedControls(mapping.device) +
                                         WhatThePathIs(mapping.device);
    text += '\n';
  }
  return text;
}

}  // namespace scanpipe::host
