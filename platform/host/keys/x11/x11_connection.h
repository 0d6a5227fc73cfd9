#pragma once
// The connection to the X server typing goes through: the display DISPLAY names, checked for
// XTest and XKB when it opens. A failure of the connection or a request the server refused is
// kept rather than ending the program (Xlib's own handlers would exit), so that a field's
// typing can report it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/keys/key_plan.h"
#include "platform/host/keys/layout_keymap.h"
#include "platform/host/keys/x11/x11_library.h"

namespace scanpipe::host {

class X11Connection {
 public:
  // Null, with the cause noted, where DISPLAY is not set, its server cannot be reached, or it
  // lacks XTest or XKB.
  static std::unique_ptr<X11Connection> Open(const X11Library& x11, const char* displayName);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  struct ServerKeymap {
    std::unique_ptr<LayoutKeymap> keymap;  // in the group in force
    LockedModifiers locked;
    bool shiftLocked = false;  // Shift Lock on: Shift itself locked
  };
  // The keyboard as the server has it now; no keymap, with the cause noted, when it cannot be read.
  ServerKeymap ReadKeymap();

  // Xlib's output written out; false, with the cause noted, once the connection failed.
  [[nodiscard]] bool Flush();
  // As Flush, and every request answered: false, with the cause noted, when the connection
  // failed or the server refused one of them since the last look.
  [[nodiscard]] bool Sync();
  // Keys XTest's keyboard still holds down (a run killed with SIGKILL cannot release them, and the
  // user's keyboard then types shifted) released, the server's answer awaited: their key codes.
  // A key held on another keyboard stays down: XTest's release is only its own keyboard's.
  std::vector<int> ReleaseKeysLeftDown();
  // The events the server sent (its notes of keymap changes) read and let go.
  void DrainEvents();
  bool lost() const { return lost_; }

  const X11Library& x11() const { return x11_; }
  x11::Display* display() const { return display_; }
  int fd() const { return fd_; }
  std::uint8_t xtestOpcode() const { return xtestOpcode_; }
  std::uint8_t xkbOpcode() const { return xkbOpcode_; }
  const std::string& name() const { return name_; }

 private:
  X11Connection(const X11Library& x11, x11::Display* display, std::string name);
  static void ConnectionLost(x11::Display*, void* self);

  const X11Library& x11_;
  x11::Display* display_;
  std::string name_;  // "the X server :0", for cause lines
  int fd_;
  std::uint8_t xtestOpcode_ = 0;
  std::uint8_t xkbOpcode_ = 0;
  std::int32_t keyboardDevice_ = -1;
  bool lost_ = false;
  int emergencyDrain_ = -1;
};

}  // namespace scanpipe::host
