// scanpipe on Linux: the options first, then the command line becomes the program's command tail,
// the program runs on the host PC, and its return code becomes the exit status.

#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "app/run_command.h"
#include "platform/host/process/exit_signals.h"
#include "platform/host/process/standard_descriptors.h"

namespace {

// The start-up memory check's outcome: the host PC's memory could not be had (an address-space
// limit, say). Written without allocating, before anything was opened.
constexpr char kProgramTooBig[] = "Program too big";
constexpr char kCause[] = "scanpipe: not enough memory to start\n";
constexpr int kStartupRefused = 1;
constexpr std::size_t kFirstBlock = 64;

void Write(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

// Whether the heap can begin at all: when it cannot, C++ has no room for the exception that
// would report the failure either (even a nothrow new throws inside), so it is asked of malloc.
bool HeapCanStart() {
  void* first = std::malloc(kFirstBlock);
  std::free(first);
  return first != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (!HeapCanStart()) {
    Write(STDOUT_FILENO, kProgramTooBig, sizeof kProgramTooBig - 1);
    Write(STDERR_FILENO, kCause, sizeof kCause - 1);
    return kStartupRefused;
  }
  scanpipe::host::OpenClosedStandardDescriptors();
  // Before any device is opened, so that a signal at any moment finds them to put back.
  scanpipe::host::InstallExitSignalHandlers();
  try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return scanpipe::app::RunCommand(arguments);
  } catch (const std::bad_alloc&) {
    Write(STDOUT_FILENO, kProgramTooBig, sizeof kProgramTooBig - 1);
    Write(STDERR_FILENO, kCause, sizeof kCause - 1);
    return kStartupRefused;
  }
}
