#include "platform/host/serial/lock_writer.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

namespace scanpipe::host {

namespace {

// The wall-clock second of the boot, rounded down as /proc/stat gives it.
std::optional<long long> BootTime() {
  std::ifstream in("/proc/stat");
  std::string key;
  while (in >> key) {
    if (key == "btime") {
      long long seconds = 0;
      if (in >> seconds) return seconds;
      return std::nullopt;
    }
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return std::nullopt;
}

// When `pid` started, in clock ticks after the boot: field 22 of /proc/PID/stat, counted after
// the command name, which may itself hold blanks and parentheses.
std::optional<unsigned long long> StartTicks(pid_t pid) {
  std::ifstream in(std::string("/proc/").append(std::to_string(pid)).append("/stat"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(nameEnd + 1));
  std::string field;
  // State is field 3; start time is field 22.
  for (int number = 3; number < 22; ++number) {
    if (!(fields >> field)) return std::nullopt;
  }
  unsigned long long ticks = 0;
  if (!(fields >> ticks)) return std::nullopt;
  return ticks;
}

bool HasOpen(pid_t pid, const std::filesystem::path& device) {
  std::error_code failed;
  std::filesystem::directory_iterator entries(std::string("/proc/").append(std::to_string(pid)).append("/fd"), failed);
  if (failed) return false;  // another user's process: its files are not for us to see
  for (const std::filesystem::directory_entry& entry : entries) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path(), unreadable) == device) return true;
  }
  return false;
}

}  // namespace

bool MayHaveWrittenLock(pid_t pid, const struct stat& lockFile, const std::filesystem::path& device) {
  const std::optional<long long> boot = BootTime();
  const std::optional<unsigned long long> ticks = StartTicks(pid);
  const long perSecond = ::sysconf(_SC_CLK_TCK);
  if (!boot || !ticks || perSecond <= 0) return true;
  // Both parts are rounded down, so the process started at this moment or later: a file
  // changed last before it cannot be its own.
  const long long startSeconds = *boot + static_cast<long long>(*ticks / static_cast<unsigned long long>(perSecond));
  const long long startNanoseconds =
      static_cast<long long>(*ticks % static_cast<unsigned long long>(perSecond)) * (1'000'000'000LL / perSecond);
  const long long writtenSeconds = lockFile.st_mtim.tv_sec;
  const bool older = writtenSeconds < startSeconds ||
                     (writtenSeconds == startSeconds && lockFile.st_mtim.tv_nsec < startNanoseconds);
  return !older || HasOpen(pid, device);
}

}  // namespace scanpipe::host
