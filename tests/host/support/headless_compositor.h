#pragma once
// A real Wayland compositor with no screen for host tests: sway (wlroots, with the virtual
// keyboard protocol) or weston (without it), headless, in a runtime folder of its own. Both
// refuse or misbehave as root, so as root they run as "nobody"; the test reaches the socket
// by its path (root may connect to any socket). A window of the tests' own takes the focus and
// writes down what it is typed.
//
//   HeadlessCompositor sway(HeadlessCompositor::Kind::kSway, "de");
//   setenv("WAYLAND_DISPLAY", sway.socket().c_str(), 1);

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace scanpipe::testing {

class HeadlessCompositor {
 public:
  enum class Kind { kSway, kWeston };
  // Why it cannot run here (the Debian package to install), or empty.
  static std::string Missing(Kind kind);

  // Started, with every keyboard on the seat in `layout`; throws with its log when its socket
  // does not appear.
  HeadlessCompositor(Kind kind, const std::string& layout = "us");
  ~HeadlessCompositor();  // kills the receiver and the compositor, removes the folder
  HeadlessCompositor(const HeadlessCompositor&) = delete;
  HeadlessCompositor& operator=(const HeadlessCompositor&) = delete;

  // The socket's full path, for WAYLAND_DISPLAY.
  const std::string& socket() const { return socket_; }
  // Starts the window and, where the seat has a keyboard already, waits until it has the
  // keyboard focus (throws when it does not); without one, until it has mapped. It takes a
  // keyboard the seat has newly `keyboardDelayMs` after it hears of it.
  void StartReceiver(bool seatHasKeyboard = true, int keyboardDelayMs = 0);
  // The window stopped (SIGSTOP) for `busy` from now, as an application busy meanwhile: it
  // reads none of its events until it goes on.
  void MakeReceiverBusy(std::chrono::milliseconds busy);
  // What the window was typed, and its keyboard events one a line ("press 3", "release 3").
  std::string Text() const;
  std::string Events() const;
  // Whether the compositor closed the window's connection: one that reads its events too slowly
  // is dropped once the compositor's buffer for it is full ("gone: Broken pipe" in its events).
  bool ReceiverDropped() const { return Events().find("gone: ") != std::string::npos; }
  // Waits until the text holds at least `size` bytes or a few seconds went by; the text then.
  std::string TextOnceItHolds(std::size_t size) const;
  std::string Log() const;

 private:
  void WaitFor(const std::function<bool()>& condition, const char* what) const;

  std::filesystem::path folder_;
  std::string socket_;
  pid_t compositor_ = -1;
  pid_t receiver_ = -1;
};

}  // namespace scanpipe::testing
