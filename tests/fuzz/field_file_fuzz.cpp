// The collector's file as a crash or another program may have left it: the open keeps its whole
// lines, cuts away a last one without its line end, and knows every id those lines hold.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "collect/field_file.h"
#include "collect/field_id.h"

namespace {
const std::string& Path() {
  static const std::string path = [] {
    char name[] = "/dev/shm/field-file-fuzz-XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    static const std::string made = name;
    std::atexit([] { std::filesystem::remove_all(made); });  // the run's end; a failure keeps it
    return std::string(name) + "/fields";
  }();
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    const int fd = ::open(Path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::close(fd);
  }
  std::string cause;
  std::string notice;
  auto file = scanpipe::host::FieldFile::Open(Path(), cause, notice);
  if (!file || !cause.empty()) std::abort();
  const std::size_t whole = bytes.rfind('\n') == std::string::npos ? 0 : bytes.rfind('\n') + 1;
  if (notice.empty() != (whole == bytes.size())) std::abort();
  std::ifstream stream(Path(), std::ios::binary);
  const std::string kept((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (kept != bytes.substr(0, whole)) std::abort();
  for (std::size_t start = 0; start < whole;) {
    const std::size_t end = bytes.find('\n', start);
    if (const auto id = scanpipe::host::FieldId(std::string_view(bytes).substr(start, end - start))) {
      if (!file->Has(*id)) std::abort();
    }
    start = end + 1;
  }
  return 0;
}
