#include "platform/host/serial/device_wait.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>

#include "platform/host/process/stop_signals.h"

namespace scanpipe::host {

namespace {
// Also the bound on a wait: a folder made after the watch began (/dev/serial/by-id) is seen then.
constexpr timespec kTryAgain{1, 0};
}  // namespace

void WaitForDeviceNode(const std::string& device) {
  const bool local = device.find("://") == std::string::npos;
  const int watch = local ? ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK) : -1;
  if (watch >= 0) {
    const std::string folder = std::filesystem::path(device).parent_path().string();
    ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB);
  }
  std::error_code ignored;
  // Made between the failed open and the watch: no event will come for it.
  if (!local || !std::filesystem::exists(device, ignored)) {
    pollfd ready{watch, POLLIN, 0};
    SleepInPoll(&ready, watch >= 0 ? 1 : 0, &kTryAgain);
  }
  if (watch >= 0) ::close(watch);
}

}  // namespace scanpipe::host
