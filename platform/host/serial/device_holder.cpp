#include "platform/host/serial/device_holder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/host/process/first_line.h"

namespace scanpipe::host {

namespace {

// A pid from a /proc entry's name; 0 for any other name.
pid_t PidOf(const char* name) {
  char* end = nullptr;
  const long pid = std::strtol(name, &end, 10);
  return end != name && *end == '\0' && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

std::string ProgramOf(pid_t pid) { return FirstLineOf("/proc/" + std::to_string(pid) + "/comm"); }

// A lock on the node: /proc/locks names its file by the device and inode of the node itself
// ("1: FLOCK ADVISORY WRITE 1234 00:19:7 0 EOF"; a waiter's line has "->" after the number).
pid_t LockHolder(const struct stat& node) {
  const std::string locks = TextOf("/proc/locks", 1 << 20);
  for (std::size_t at = 0; at < locks.size();) {
    const std::size_t end = std::min(locks.find('\n', at), locks.size());
    const std::string line = locks.substr(at, end - at);
    at = end + 1;
    char kind[16] = {}, pid[32] = {}, file[64] = {};
    if (std::sscanf(line.c_str(), "%*s %15s %*s %*s %31s %63s", kind, pid, file) != 3) continue;
    if (std::string_view(kind) == "->") continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(file, "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (major == ::major(node.st_dev) && minor == ::minor(node.st_dev) && inode == node.st_ino) {
      // Never this run's own: it was refused the lock.
      if (const pid_t holder = PidOf(pid); holder != 0) return holder;
    }
  }
  return 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A process with the device open, among those whose descriptors this user may see.
pid_t OpenedBy(const struct stat& node) {
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return 0;
  pid_t found = 0;
  while (found == 0) {
    const dirent* process = ::readdir(processes);
    if (process == nullptr) break;
    const pid_t pid = PidOf(process->d_name);
    if (pid == 0 || pid == ::getpid()) continue;
    const std::string folder = "/proc/" + std::string(process->d_name) + "/fd";
    DIR* descriptors = ::opendir(folder.c_str());
    if (descriptors == nullptr) continue;
    while (const dirent* descriptor = ::readdir(descriptors)) {
      struct stat opened {};
      if (PidOf(descriptor->d_name) == 0 && std::string(descriptor->d_name) != "0") continue;
      if (::stat((folder + "/" + descriptor->d_name).c_str(), &opened) == 0 && SameFile(opened, node)) {
        found = pid;
        break;
      }
    }
    ::closedir(descriptors);
  }
  ::closedir(processes);
  return found;
}

}  // namespace

std::optional<DeviceHolder> FindDeviceHolder(const std::string& device) {
  struct stat node {};
  if (::stat(device.c_str(), &node) != 0) return std::nullopt;
  pid_t pid = LockHolder(node);
  if (pid == 0) pid = OpenedBy(node);
  if (pid == 0) return std::nullopt;
  return DeviceHolder{pid, ProgramOf(pid)};
}

}  // namespace scanpipe::host
