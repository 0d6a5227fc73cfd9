// Where no virtual keyboard can be made, the cause says what to do about it.

#include "platform/host/keys/uinput/uinput_device.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {
namespace {

bool Holds(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The advice depends on the errno: a missing device points to the kernel module, a forbidden one
// to the user's rights.
TEST(UinputKeyboardTest, AMissingOrForbiddenDeviceSaysWhatToDo) {
  EXPECT_TRUE(Holds(UinputOpenCause("/dev/uinput", ENOENT),
                    "/dev/uinput cannot be opened for writing (No such file or directory): the kernel's uinput module "
                    "is not loaded (modprobe uinput"));
  const std::string forbidden = UinputOpenCause("/dev/uinput", EACCES);
  EXPECT_TRUE(Holds(forbidden, "(Permission denied): this user may not write it; a udev rule"));
  EXPECT_TRUE(Holds(forbidden, "GROUP=\"input\", MODE=\"0660\""));
  EXPECT_TRUE(Holds(forbidden, "usermod -aG input"));
  // Compared whole, not in part: EBUSY gets the system's text and no advice after it.
  EXPECT_EQ(UinputOpenCause("/dev/uinput", EBUSY), "/dev/uinput cannot be opened for writing (Device or resource busy)");

  // The cause outlives the call that set it, so a text left by an earlier failure could otherwise
  // satisfy the check.
  ClearFailureCause();
  EXPECT_FALSE(UinputKeyboard::Create("/nonexistent/uinput"));
  EXPECT_TRUE(Holds(FailureCause().value_or(""), "/nonexistent/uinput cannot be opened for writing (No such file"));
}

TEST(UinputKeyboardTest, ADescriptorThatIsNoUinputDeviceIsRefusedAtTheSetUp) {
  int pair[2];
  // A socket is a valid, writable descriptor that knows no uinput requests, so the refusal has to
  // come from the set-up.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  ClearFailureCause();
  EXPECT_FALSE(SetUpUinputKeyboard(pair[0], "/dev/uinput"));
  EXPECT_TRUE(Holds(FailureCause().value_or(""), "/dev/uinput did not take the virtual keyboard's key events (is it a "
                                                 "uinput device?)"));
  ::close(pair[0]);
  ::close(pair[1]);
  ClearFailureCause();
  // /dev/null opens for writing, so Create gets past the open and fails one step later, with the
  // other message.
  EXPECT_FALSE(UinputKeyboard::Create("/dev/null"));
  EXPECT_TRUE(Holds(FailureCause().value_or(""), "/dev/null did not take"));
}

}  // namespace
}  // namespace scanpipe::host
