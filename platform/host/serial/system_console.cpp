#include "platform/host/serial/system_console.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "platform/host/process/retry_interrupted.h"

namespace scanpipe::host {

namespace {

// The whole of a small file, read with plain system calls; nothing when it cannot be read.
std::optional<std::string> ContentsOf(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  std::array<char, 512> chunk;
  for (;;) {
    const ssize_t count = RetryInterrupted([&] { return ::read(fd, chunk.data(), chunk.size()); });
    if (count <= 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(count));
  }
  ::close(fd);
  return text;
}

// Whether `name` is one of the words of `text`: "active" holds "tty0 ttyS0"; each line of
// "consoles" starts with one ("ttyS0  -W- (EC p a)  4:64"), and its other words are no tty's.
bool NamesWord(std::string_view text, std::string_view name) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find_first_of(" \t\n", at), text.size());
    if (text.substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

bool IsSystemConsole(const std::string& ttyName, const std::filesystem::path& sysfs) {
  if (const auto active = ContentsOf(sysfs / "class" / "tty" / "console" / "active")) {
    return NamesWord(*active, ttyName);
  }
  const auto consoles = ContentsOf(sysfs.parent_path() / "proc" / "consoles");
  return consoles && NamesWord(*consoles, ttyName);
}

}  // namespace scanpipe::host
