#include "platform/host/keys/uinput/uinput_device.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/process/failure_cause.h"
#include "platform/host/process/retry_interrupted.h"

namespace scanpipe::host {

namespace {

constexpr const char* kDeviceName = "scanpipe virtual keyboard";

// The keys a keyboard has; the codes between are buttons, which would make the device a mouse or
// a joystick to libinput.
bool IsKeyboardKey(int code) { return (code >= KEY_ESC && code <= KEY_MICMUTE) || (code >= KEY_OK && code < BTN_TRIGGER_HAPPY); }

}  // namespace

std::string UinputOpenCause(const char* path, int error) {
  std::string cause = std::string(path).append(" cannot be opened for writing (").append(std::strerror(error)).append(")");
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return cause.append(
          ": the kernel's uinput module is not loaded (modprobe uinput, and a line \"uinput\" in "
          "/etc/modules-load.d/uinput.conf to keep it); or type through the display with --keys=wayland or --keys=x11");
    case EACCES:
    case EPERM:
    case EROFS:
      return cause.append(
          ": this user may not write it; a udev rule such as KERNEL==\"uinput\", GROUP=\"input\", MODE=\"0660\", "
          "OPTIONS+=\"static_node=uinput\" and membership of the group input (usermod -aG input USER, then log in "
          "again) allow it; whoever can write it can type into every session");
    default:
      return cause;
  }
}

int OpenUinput(const char* path) {
  const int fd = RetryInterrupted([&] { return ::open(path, O_WRONLY | O_CLOEXEC); });
  if (fd < 0) NoteFailureCause(UinputOpenCause(path, errno));
  return fd;
}

bool SetUpUinputKeyboard(int fd, const char* path) {
  const auto failed = [&](const char* what) {
    NoteFailureCause(std::string(path).append(" did not take the virtual keyboard's ").append(what), errno);
    return false;
  };
  if (::ioctl(fd, UI_SET_EVBIT, EV_KEY) != 0) return failed("key events (is it a uinput device?)");
  for (int code = KEY_ESC; code < KEY_MAX; ++code) {
    if (IsKeyboardKey(code) && ::ioctl(fd, UI_SET_KEYBIT, code) != 0) return failed("keys");
  }
  uinput_setup setup{};
  setup.id.bustype = BUS_VIRTUAL;
  std::strncpy(setup.name, kDeviceName, UINPUT_MAX_NAME_SIZE - 1);
  if (::ioctl(fd, UI_DEV_SETUP, &setup) != 0) return failed("name (a kernel before 4.5?)");
  if (::ioctl(fd, UI_DEV_CREATE) != 0) return failed("creation");
  return true;
}

std::unique_ptr<UinputKeyboard> UinputKeyboard::Create(const char* path) {
  const int fd = OpenUinput(path);
  if (fd < 0) return nullptr;
  if (!SetUpUinputKeyboard(fd, path)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<UinputKeyboard>(new UinputKeyboard(fd));
}

UinputKeyboard::~UinputKeyboard() {
  ::ioctl(fd_, UI_DEV_DESTROY);
  ::close(fd_);
}

}  // namespace scanpipe::host
