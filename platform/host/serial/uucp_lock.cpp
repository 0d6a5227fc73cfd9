#include "platform/host/serial/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/host/process/emergency_unlink.h"

namespace scanpipe::host {

namespace {

// The name the convention gives the device: its path below /dev with '/' as '_' (pts_3).
std::string LockName(const std::filesystem::path& device) {
  std::string name = device.lexically_relative("/dev").string();
  if (name.empty() || name.starts_with("..")) name = device.filename().string();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return "LCK.." + name;
}

// The PID in a lock file: ten ASCII digits and a new line, or (the old binary form) four bytes.
std::optional<pid_t> HolderOf(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() == sizeof(std::int32_t)) {
    std::int32_t binary = 0;
    std::memcpy(&binary, text.data(), sizeof binary);
    return binary > 0 ? std::optional<pid_t>(binary) : std::nullopt;
  }
  long pid = 0;
  if (std::sscanf(text.c_str(), "%ld", &pid) != 1 || pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

bool Alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::string ProgramOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::optional<UucpLockHolder> LiveHolder(const std::string& file) {
  const std::optional<pid_t> pid = HolderOf(file);
  if (!pid || *pid == ::getpid() || !Alive(*pid)) return std::nullopt;
  return UucpLockHolder{*pid, ProgramOf(*pid), file};
}

}  // namespace

UucpLock::UucpLock(std::string path) : path_(std::move(path)) { RegisterEmergencyUnlink(path_.c_str()); }

UucpLock::~UucpLock() {
  UnregisterEmergencyUnlink(path_.c_str());
  ::unlink(path_.c_str());
}

UucpLockOutcome TakeUucpLock(const std::string& path, const char* folder) {
  std::error_code ignored;
  const std::filesystem::path given(path);
  std::filesystem::path real = std::filesystem::canonical(given, ignored);
  if (real.empty()) real = given;
  UucpLockOutcome outcome;
  // The name given and the device it leads to (a /dev/serial/by-id link): either may be locked.
  for (const std::filesystem::path& name : {real, given}) {
    const std::string file = std::string(folder) + "/" + LockName(name);
    if ((outcome.heldBy = LiveHolder(file))) return outcome;
  }
  const std::string file = std::string(folder) + "/" + LockName(real);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Another program's lock made a moment ago is as good as one found.
    if (errno == EEXIST) outcome.heldBy = LiveHolder(file);
    return outcome;
  }
  outcome.taken = std::make_unique<UucpLock>(file);
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
  [[maybe_unused]] const ssize_t written = ::write(fd, text, static_cast<std::size_t>(length));
  ::close(fd);
  return outcome;
}

}  // namespace scanpipe::host
