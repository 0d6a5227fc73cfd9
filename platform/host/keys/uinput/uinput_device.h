#pragma once
// A virtual keyboard made through /dev/uinput: the kernel then delivers its keys to whatever
// reads keyboards (the compositor of a GNOME or KDE session, the text console, a kiosk), in the
// layout that reader has, which is why the keys are planned in the layout the user names.

#include <memory>
#include <string>

namespace scanpipe::host {

inline constexpr const char* kUinputPath = "/dev/uinput";

class UinputKeyboard {
 public:
  // Opens `path` and makes the keyboard; null, with the cause noted (what to do about a missing
  // module or a device this user may not write), when it cannot.
  static std::unique_ptr<UinputKeyboard> Create(const char* path = kUinputPath);
  // Takes the keyboard away again and closes the device.
  ~UinputKeyboard();
  UinputKeyboard(const UinputKeyboard&) = delete;
  UinputKeyboard& operator=(const UinputKeyboard&) = delete;

  // What the key events are written to.
  int descriptor() const { return fd_; }

 private:
  explicit UinputKeyboard(int fd) : fd_(fd) {}
  int fd_;
};

// The device opened for writing; -1 with the cause noted.
int OpenUinput(const char* path);
// The set-up requests: every keyboard key enabled, the device named and created. False, with the
// cause noted, where `fd` is no uinput device.
bool SetUpUinputKeyboard(int fd, const char* path);
// The cause line for an open of `path` that failed with `error`.
std::string UinputOpenCause(const char* path, int error);

}  // namespace scanpipe::host
