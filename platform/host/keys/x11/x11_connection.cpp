#include "platform/host/keys/x11/x11_connection.h"

#include <algorithm>
#include <string>

#include "platform/host/process/emergency_drain.h"
#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {

namespace {

constexpr int kLayoutEffective = 1 << 7;  // XKB_STATE_LAYOUT_EFFECTIVE

// Xlib reports refused requests through one handler for the whole process, whose default prints
// and exits. The code is kept for the next Sync to see.
int refusedRequest = 0;
int KeepRefusal(x11::Display*, x11::ErrorEvent* error) {
  refusedRequest = error->error_code;
  return 0;
}
// Its default prints a line; the failure's cause line says it instead.
int IgnoreConnectionFailure(x11::Display*) { return 0; }

void IgnoreLog(xkb_context*, int, const char*, va_list) {}

}  // namespace

std::unique_ptr<X11Connection> X11Connection::Open(const X11Library& x11, const char* displayName) {
  const std::string name = std::string("the X server DISPLAY=").append(displayName);
  x11.XSetErrorHandler(KeepRefusal);
  x11.XSetIOErrorHandler(IgnoreConnectionFailure);
  x11::Display* display = x11.XOpenDisplay(displayName);
  if (display == nullptr) {
    NoteFailureCause(std::string(name).append(" cannot be reached (is it running, and may this user connect to it?)"));
    return nullptr;
  }
  std::unique_ptr<X11Connection> connection(new X11Connection(x11, display, name));
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  int opcode = 0;
  if (!x11.XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor) ||
      !x11.XQueryExtension(display, "XTEST", &opcode, &eventBase, &errorBase)) {
    NoteFailureCause(std::string(name).append(" has no XTest extension, which typing keys needs"));
    return nullptr;
  }
  connection->xtestOpcode_ = static_cast<std::uint8_t>(opcode);
  x11::xcb_connection_t* xcb = x11.XGetXCBConnection(display);
  std::uint16_t xkbMajor = 0, xkbMinor = 0;
  std::uint8_t xkbEvent = 0, xkbError = 0;
  int xkbOpcode = 0;
  if (!x11.xkb_x11_setup_xkb_extension(xcb, 1, 0, 0, &xkbMajor, &xkbMinor, &xkbEvent, &xkbError) ||
      !x11.XQueryExtension(display, "XKEYBOARD", &xkbOpcode, &eventBase, &errorBase) ||
      (connection->keyboardDevice_ = x11.xkb_x11_get_core_keyboard_device_id(xcb)) < 0) {
    NoteFailureCause(std::string(name).append(" has no XKB extension, from which the keyboard's layout is read"));
    return nullptr;
  }
  connection->xkbOpcode_ = static_cast<std::uint8_t>(xkbOpcode);
  return connection;
}

X11Connection::X11Connection(const X11Library& x11, x11::Display* display, std::string name)
    : x11_(x11), display_(display), name_(std::move(name)), fd_(x11.XConnectionNumber(display)) {
  // Without it Xlib ends the process when the server goes away.
  x11_.XSetIOErrorExitHandler(display_, ConnectionLost, this);
  // The server drops a client that ends with input unread, and the releases a signal's handler
  // wrote with it.
  emergencyDrain_ = RegisterEmergencyDrain(fd_);
}

X11Connection::~X11Connection() {
  UnregisterEmergencyDrain(emergencyDrain_);
  x11_.XCloseDisplay(display_);
}

void X11Connection::ConnectionLost(x11::Display*, void* self) { static_cast<X11Connection*>(self)->lost_ = true; }

bool X11Connection::Flush() {
  if (!lost_) x11_.XFlush(display_);
  if (lost_) NoteFailureCause(std::string("the keys typed into ").append(name_).append(": the connection was lost"));
  return !lost_;
}

bool X11Connection::Sync() {
  refusedRequest = 0;
  if (!lost_) x11_.XSync(display_, 0);
  if (lost_) return Flush();
  if (refusedRequest != 0) {
    NoteFailureCause(std::string(name_).append(" refused a request (X error ").append(std::to_string(refusedRequest)).append(")"));
    return false;
  }
  return true;
}

std::vector<int> X11Connection::ReleaseKeysLeftDown() {
  constexpr int kKeycodes = 256;
  const auto down = [&] {
    char keys[kKeycodes / 8] = {};
    x11_.XQueryKeymap(display_, keys);
    std::vector<int> codes;
    for (int code = 0; code < kKeycodes; ++code) {
      if ((static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1) codes.push_back(code);
    }
    return codes;
  };
  const std::vector<int> before = down();
  if (lost_ || before.empty()) return {};
  for (const int code : before) x11_.XTestFakeKeyEvent(display_, static_cast<unsigned>(code), 0, 0);
  if (!Sync()) {
    // A server that refuses the release of a key only another keyboard holds has nothing left
    // down of XTest's; a lost connection is met by the first field.
    ClearFailureCause();
    return {};
  }
  const std::vector<int> after = down();
  std::vector<int> released;
  for (const int code : before) {
    if (std::find(after.begin(), after.end(), code) == after.end()) released.push_back(code);
  }
  return released;
}

void X11Connection::DrainEvents() {
  x11::Event event{};
  while (!lost_ && x11_.XPending(display_) > 0) x11_.XNextEvent(display_, &event);
}

X11Connection::ServerKeymap X11Connection::ReadKeymap() {
  const XkbLibrary& xkb = *x11_.xkb;
  ServerKeymap found;
  if (lost_) {
    [[maybe_unused]] const bool flushed = Flush();
    return found;
  }
  xkb_context* context = xkb.context_new(xkb::kContextNoEnvironmentNames);
  if (context == nullptr) {
    NoteFailureCause("libxkbcommon could not start (out of memory?)");
    return found;
  }
  xkb.context_set_log_fn(context, IgnoreLog);
  x11::xcb_connection_t* xcb = x11_.XGetXCBConnection(display_);
  xkb_keymap* keymap = x11_.xkb_x11_keymap_new_from_device(context, xcb, keyboardDevice_, xkb::kKeymapCompileNoFlags);
  xkb_state* state = keymap != nullptr ? x11_.xkb_x11_state_new_from_device(keymap, xcb, keyboardDevice_) : nullptr;
  if (state == nullptr) {
    if (keymap != nullptr) xkb.keymap_unref(keymap);
    xkb.context_unref(context);
    NoteFailureCause(std::string("the keyboard layout of ").append(name_).append(" cannot be read"));
    return found;
  }
  found.locked.capsLock = x11_.xkb_state_led_name_is_active(state, "Caps Lock") > 0;
  found.locked.numLock = x11_.xkb_state_led_name_is_active(state, "Num Lock") > 0;
  found.shiftLocked = (xkb.state_serialize_mods(state, xkb::kStateModsLocked) & x11::kShiftMask) != 0;
  const xkb_layout_index_t group = x11_.xkb_state_serialize_layout(state, kLayoutEffective);
  xkb.state_unref(state);
  const char* layoutName = x11_.xkb_keymap_layout_get_name(keymap, group);
  KeyboardLayoutName name{layoutName != nullptr ? layoutName : "of the X server", ""};
  found.keymap = LayoutKeymap::Adopt(xkb, std::move(name), context, keymap, group);
  return found;
}

}  // namespace scanpipe::host
