#pragma once
// A real Xvfb for host tests, on a display number it picks itself (-displayfd), listening only on
// its local socket. -noreset keeps the keymap a test set when the last client leaves. Layouts are
// set with setxkbmap (Debian package x11-xkb-utils); the test receiver takes the keys.
//
//   XvfbServer server;
//   server.SetLayout("de");
//   ... DISPLAY=server.display() ...

#include <sys/types.h>

#include <string>
#include <vector>

namespace scanpipe::testing {

class XvfbServer {
 public:
  // Why X11 tests cannot run here (the missing Debian package), or empty when they can.
  static std::string Missing();

  // Waits until it takes clients; throws when it does not. `arguments` go to Xvfb after the
  // usual ones ("-extension", "XTEST" to go without it).
  explicit XvfbServer(const std::vector<std::string>& arguments = {});
  ~XvfbServer();  // kills it
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  const std::string& display() const { return display_; }  // ":3"
  // setxkbmap LAYOUT [VARIANT] on it; throws when it fails.
  void SetLayout(const std::string& layout, const std::string& variant = "") const;
  void Kill();

 private:
  pid_t child_ = -1;
  std::string display_;
};

// The test receiver (tests/host/support/x11_receiver) run once with `arguments` on `display`: what
// it printed on its standard output. Throws when it fails.
std::string RunX11Tool(const std::string& display, const std::string& arguments);

}  // namespace scanpipe::testing
