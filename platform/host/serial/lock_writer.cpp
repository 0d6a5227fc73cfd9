#include "platform/host/serial/lock_writer.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/process/first_line.h"

namespace scanpipe::host {

namespace {

// The words of `text`, as blanks and line ends separate them.
std::vector<std::string_view> WordsOf(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(" \n", at)) != std::string_view::npos) {
    const std::size_t end = std::min(text.find_first_of(" \n", at), text.size());
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

template <typename Number>
std::optional<Number> NumberOf(std::string_view word) {
  Number value{};
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// The wall-clock second of the boot, rounded down as /proc/stat gives it.
std::optional<long long> BootTime() {
  const std::string text = TextOf("/proc/stat");
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line(text.data() + at, end - at);
    if (line.substr(0, 6) == "btime ") return NumberOf<long long>(line.substr(6));
    at = end + 1;
  }
  return std::nullopt;
}

// When `pid` started, in clock ticks after the boot: field 22 of /proc/PID/stat, counted after
// the command name, which may itself hold blanks and parentheses.
std::optional<unsigned long long> StartTicks(pid_t pid) {
  const std::string text = TextOf(std::string("/proc/").append(std::to_string(pid)).append("/stat"));
  const std::size_t nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  // State is field 3, the first after the name; start time is field 22.
  const std::vector<std::string_view> fields = WordsOf(std::string_view(text).substr(nameEnd + 1));
  if (fields.size() < 20) return std::nullopt;
  return NumberOf<unsigned long long>(fields[19]);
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
