#include "platform/host/files/dos_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/dos.h"
#include "platform/host/files/caseless_lookup.h"
#include "platform/host/files/code_page_437.h"
#include "platform/host/files/link_owners.h"
#include "platform/host/process/retry_interrupted.h"

namespace scanpipe::host {

namespace {

namespace fs = std::filesystem;
namespace dos_error = platform::dos_error;

constexpr char kDriveSeparator = ':';
constexpr std::uint8_t kFirstNameCharacter = 0x20;
constexpr std::string_view kUnnameable = "<>|\"";

struct DeviceName {
  std::string_view name;
  DosDevice device;
  int unit;
};

constexpr std::array<DeviceName, 11> kDeviceNames = {{
    {"NUL", DosDevice::kNul, 0},     {"CON", DosDevice::kCon, 0},
    {"PRN", DosDevice::kPrinter, 0}, {"LPT1", DosDevice::kPrinter, 0},
    {"LPT2", DosDevice::kPrinter, 1}, {"LPT3", DosDevice::kPrinter, 2},
    {"AUX", DosDevice::kSerial, 1},  {"COM1", DosDevice::kSerial, 1},
    {"COM2", DosDevice::kSerial, 2}, {"COM3", DosDevice::kSerial, 3},
    {"COM4", DosDevice::kSerial, 4},
}};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldedCp437(x) == FoldedCp437(y); });
}

bool Nameable(std::string_view component) {
  return std::none_of(component.begin(), component.end(), [](char c) {
    return static_cast<std::uint8_t>(c) < kFirstNameCharacter || c == kDriveSeparator ||
           kUnnameable.find(c) != std::string_view::npos;
  });
}

// The device a last component names: its base name before any extension, a colon allowed after.
const DeviceName* DeviceOf(std::string_view component) {
  if (!component.empty() && component.back() == kDriveSeparator) component.remove_suffix(1);
  const std::string_view base = component.substr(0, component.find('.'));
  for (const DeviceName& device : kDeviceNames) {
    if (SameIgnoringCase(base, device.name)) return &device;
  }
  return nullptr;
}

std::vector<std::string> SplitComponents(std::string_view name) {
  std::vector<std::string> components;
  std::string current;
  for (const char c : name) {
    if (c == '\\' || c == '/') {
      components.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  components.push_back(current);
  return components;
}

// The folders from `root` down to `current`, for a relative name and its "..".
std::vector<fs::path> TrailTo(const fs::path& root, const fs::path& current) {
  std::vector<fs::path> trail{root};
  const fs::path below = current.lexically_relative(root);
  if (below.empty() || *below.begin() == "..") return trail;  // not inside the root: start there
  for (const fs::path& part : below) {
    if (part == ".") continue;
    trail.push_back(trail.back() / part);
  }
  return trail;
}

// The entry of `folder` that `component` names: the exact spelling, or else the first in
// order that differs only in case. For the last component a caseless match is never a link the
// run would not follow: another user's `ScAn.TxT` must not catch the `SCAN.TXT` of a run.
std::optional<fs::path> FindEntry(const fs::path& folder, const std::string& component, bool lastComponent = false) {
  // The host spells its entries in UTF-8; the component comes in code page 437.
  const fs::path exact = folder / Cp437ToUtf8(component);
  struct stat found {};
  if (RetryInterrupted([&] { return ::lstat(exact.c_str(), &found); }) == 0) return exact;
  std::function<bool(const std::string&)> followable;
  if (lastComponent) followable = [&folder](const std::string& entry) { return !IsForeignLink(folder / entry); };
  if (const std::optional<std::string> entry = FindEntryIgnoringCase(folder.string(), component, followable)) {
    return folder / *entry;
  }
  return std::nullopt;
}

bool IsFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

DosName Failed(std::uint16_t code) {
  DosName result;
  result.error = code;
  return result;
}

}  // namespace

DosName ResolveDosName(const fs::path& root, const fs::path& current, const std::uint8_t* name) {
  const std::string_view text(reinterpret_cast<const char*>(name));
  // The host has no drives: a name that asks for one cannot be served.
  if (text.size() >= 2 && text[1] == kDriveSeparator) return Failed(dos_error::kInvalidDrive);

  std::vector<std::string> components = SplitComponents(text);
  const std::string last = components.back();
  components.pop_back();

  // A leading separator starts from the root, anything else from the current folder.
  const bool fromRoot = !components.empty() && components.front().empty();
  if (fromRoot) components.erase(components.begin());
  if (!fromRoot && current.empty()) {
    // No current folder to start from: only a device, which is in every folder, is found.
    const DeviceName* device = components.empty() ? DeviceOf(last) : nullptr;
    if (device == nullptr) return Failed(dos_error::kPathNotFound);
    DosName result;
    result.device = device->device;
    result.unit = device->unit;
    return result;
  }
  std::vector<fs::path> trail = fromRoot ? std::vector<fs::path>{root} : TrailTo(root, current);  // the folders walked, for ".."
  for (const std::string& component : components) {
    if (component.empty() || !Nameable(component)) return Failed(dos_error::kPathNotFound);
    if (component == ".") continue;
    if (component == "..") {
      // Nothing lies above the root: the drive ends there.
      if (trail.size() == 1) return Failed(dos_error::kPathNotFound);
      trail.pop_back();
      continue;
    }
    const std::optional<fs::path> entry = FindEntry(trail.back(), component);
    if (!entry || !IsFolder(*entry)) return Failed(dos_error::kPathNotFound);
    trail.push_back(*entry);
  }

  DosName result;
  if (const DeviceName* device = DeviceOf(last)) {
    result.device = device->device;
    result.unit = device->unit;
    return result;
  }
  if (last.empty() || !Nameable(last)) return Failed(dos_error::kPathNotFound);
  if (last == "." || last == "..") {
    if (last == ".." && trail.size() == 1) return Failed(dos_error::kPathNotFound);
    result.hostPath = last == "." ? trail.back() : trail[trail.size() - 2];
    result.exists = true;
    return result;
  }
  if (const std::optional<fs::path> entry = FindEntry(trail.back(), last, true)) {
    result.hostPath = *entry;
    result.exists = true;
  } else {
    result.hostPath = trail.back() / Cp437ToUtf8(last);
  }
  return result;
}

}  // namespace scanpipe::host
