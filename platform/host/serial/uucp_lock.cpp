#include "platform/host/serial/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/host/process/emergency_unlink.h"
#include "platform/host/process/first_line.h"
#include "platform/host/serial/lock_writer.h"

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

// The PID as the convention writes it: right-aligned in ten columns, then a new line. Formatted
// here rather than by printf, whose code a run would map for this one line.
std::string LockText(pid_t pid) {
  std::string digits;
  for (auto rest = static_cast<unsigned long>(pid); digits.empty() || rest != 0; rest /= 10) {
    digits.insert(digits.begin(), static_cast<char>('0' + rest % 10));
  }
  constexpr std::size_t kColumns = 10;
  std::string text(digits.size() < kColumns ? kColumns - digits.size() : 0, ' ');
  return text.append(digits).append("\n");
}

// A lock file's PID: ten ASCII digits and a new line, or (the old binary form) four bytes; and
// the file's status, read from the same open so that both are of one file.
struct LockContents {
  pid_t pid = 0;
  struct stat status {};
};

std::optional<LockContents> ReadLock(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  LockContents lock;
  char text[32] = {};
  const ssize_t length = ::fstat(fd, &lock.status) == 0 ? ::read(fd, text, sizeof text - 1) : -1;
  ::close(fd);
  if (length == static_cast<ssize_t>(sizeof(std::int32_t))) {
    std::int32_t binary = 0;
    std::memcpy(&binary, text, sizeof binary);
    if (binary <= 0) return std::nullopt;
    lock.pid = binary;
    return lock;
  }
  long pid = 0;
  if (length <= 0 || std::sscanf(text, "%ld", &pid) != 1 || pid <= 0) return std::nullopt;
  lock.pid = static_cast<pid_t>(pid);
  return lock;
}

// An ended process its parent has not reaped yet (a zombie) still answers the signal test, and
// holds no device: a run killed under a supervisor that reaps late leaves such a lock.
bool Alive(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  const std::string stat = FirstLineOf("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name = stat.rfind(')');
  if (name == std::string::npos || name + 2 >= stat.size()) return true;
  return stat[name + 2] != 'Z' && stat[name + 2] != 'X';
}

std::string ProgramOf(pid_t pid) { return FirstLineOf("/proc/" + std::to_string(pid) + "/comm"); }

std::optional<UucpLockHolder> LiveHolder(const std::string& file, const std::filesystem::path& device) {
  const std::optional<LockContents> lock = ReadLock(file);
  if (!lock || lock->pid == ::getpid() || !Alive(lock->pid)) return std::nullopt;
  if (!MayHaveWrittenLock(lock->pid, lock->status, device)) return std::nullopt;
  return UucpLockHolder{lock->pid, ProgramOf(lock->pid), file};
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
    if ((outcome.heldBy = LiveHolder(file, real))) return outcome;
  }
  const std::string file = std::string(folder) + "/" + LockName(real);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Another program's lock made a moment ago is as good as one found.
    if (errno == EEXIST) outcome.heldBy = LiveHolder(file, real);
    return outcome;
  }
  outcome.taken = std::make_unique<UucpLock>(file);
  const std::string text = LockText(::getpid());
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
  return outcome;
}

}  // namespace scanpipe::host
