#include "platform/host/process/first_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "platform/host/process/retry_interrupted.h"

namespace scanpipe::host {

namespace {

constexpr std::size_t kMostRead = 4096;  // a sysfs attribute is at most a page

// Reads until the end, `most` bytes, or (with `toLineEnd`) the first line end.
std::string Read(const std::string& path, std::size_t most, bool toLineEnd) {
  const int fd = RetryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return {};
  std::array<char, kMostRead> buffer;
  std::string text;
  while (text.size() < most) {
    const std::size_t want = std::min(buffer.size(), most - text.size());
    const ssize_t got = RetryInterrupted([&] { return ::read(fd, buffer.data(), want); });
    if (got <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
    if (toLineEnd && text.find('\n') != std::string::npos) break;
  }
  ::close(fd);
  return text;
}

}  // namespace

std::string FirstLineOf(const std::string& path) {
  const std::string text = Read(path, kMostRead, true);
  return text.substr(0, text.find('\n'));
}

std::string TextOf(const std::string& path, std::size_t most) { return Read(path, most, false); }

}  // namespace scanpipe::host
