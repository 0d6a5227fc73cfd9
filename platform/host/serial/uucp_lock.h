#pragma once
// The lock files by which programs on Linux share a serial device (minicom, ser2net, cu: UUCP's
// convention, /run/lock/LCK..ttyUSB0 holding the holder's PID). A file whose process is alive
// keeps the device its holder's; one whose process is gone is stale, neither trusted nor touched.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace scanpipe::host {

inline constexpr const char* kUucpLockFolder = "/run/lock";

struct UucpLockHolder {
  pid_t pid = 0;
  std::string program;  // its command name, empty when it cannot be read
  std::string lockFile;
};

// The lock this run made for a device, removed when it ends (at a signal too).
class UucpLock {
 public:
  explicit UucpLock(std::string path);
  ~UucpLock();
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

 private:
  std::string path_;
};

struct UucpLockOutcome {
  std::optional<UucpLockHolder> heldBy;  // a live process holds the device
  std::unique_ptr<UucpLock> taken;       // none where the folder refuses, or a stale file stands
};

// For the device at `path` (a node under /dev): who holds it, or the lock taken for this run.
UucpLockOutcome TakeUucpLock(const std::string& path, const char* folder = kUucpLockFolder);

}  // namespace scanpipe::host
