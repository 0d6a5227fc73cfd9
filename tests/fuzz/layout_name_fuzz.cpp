// A keyboard layout's name from --layout or from the system's keyboard settings file: a name
// taken is written back as it was given, and a settings file gives a name the option would take.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/host/keys/keyboard_layout_name.h"

namespace {
const std::string& Path() {
  static const std::string path = [] {
    char name[] = "/dev/shm/layout-name-fuzz-XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    static const std::string made = name;
    std::atexit([] { std::filesystem::remove_all(made); });  // the run's end; a failure keeps it
    return std::string(name) + "/keyboard";
  }();
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto name = scanpipe::host::ParseKeyboardLayoutName(text)) {
    if (name->Text() != text || name->layout.empty()) std::abort();
  }
  const int fd = ::open(Path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fd);
  const scanpipe::host::KeyboardLayoutName found = scanpipe::host::SystemKeyboardLayout(Path().c_str());
  if (scanpipe::host::ParseKeyboardLayoutName(found.Text()) != found) std::abort();
  return 0;
}
