/*
 * Gathers a file's bytes until a newline, the end, an error or the size limit, then cuts the text
 * at the first newline.
 */
#include "platform/host/process/first_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "platform/host/process/retry_interrupted.h"

namespace scanpipe::host {

namespace {
constexpr std::size_t kMostRead = 4096;  // a sysfs attribute is at most a page
}  // namespace

std::string FirstLineOf(const std::string& path) {
  const int fd = RetryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return {};
  std::array<char, kMostRead> buffer;
  std::string line;
  for (;;) {
    const ssize_t got = RetryInterrupted([&] { return ::read(fd, buffer.data(), buffer.size()); });
    if (got <= 0) break;
    line.append(buffer.data(), static_cast<std::size_t>(got));
    // A short read need not hold the whole line, so reading goes on until one of these holds.
    if (line.find('\n') != std::string::npos || line.size() >= kMostRead) break;
  }
  ::close(fd);
  // With no newline, find gives npos and substr keeps everything read.
  return line.substr(0, line.find('\n'));
}

}  // namespace scanpipe::host
