#pragma once
// The X11 libraries typing through XTest needs, loaded when it is asked for: libX11 with its XCB
// bridge, libXtst, and libxkbcommon-x11 for the server's keymap. The declarations are those of
// their stable interfaces, written out here so that building the program needs no development
// package; the functions are looked up by name.

#include <cstdint>
#include <memory>

#include "platform/host/keys/xkb_library.h"

namespace scanpipe::host {

namespace x11 {
struct Display;
struct xcb_connection_t;
using KeySym = unsigned long;
using Window = unsigned long;
using Bool = int;
// Xlib's XEvent: a union of 24 longs; only its type is read here.
union Event {
  int type;
  long pad[24];
};
struct ErrorEvent {
  int type;
  Display* display;
  unsigned long resourceid;
  unsigned long serial;
  unsigned char error_code;
  unsigned char request_code;
  unsigned char minor_code;
};
using ErrorHandler = int (*)(Display*, ErrorEvent*);
using IoErrorHandler = int (*)(Display*);
using IoErrorExitHandler = void (*)(Display*, void*);
inline constexpr KeySym kNoSymbol = 0;
inline constexpr unsigned kUseCoreKeyboard = 0x0100;  // XkbUseCoreKbd
inline constexpr unsigned kShiftMask = 1 << 0;        // Shift, which Shift Lock locks
inline constexpr unsigned kLockMask = 1 << 1;         // the Lock modifier, which Caps Lock locks
}  // namespace x11

struct X11Library {
  x11::Display* (*XOpenDisplay)(const char* name);
  int (*XCloseDisplay)(x11::Display*);
  int (*XConnectionNumber)(x11::Display*);
  int (*XFlush)(x11::Display*);
  int (*XSync)(x11::Display*, x11::Bool discard);
  int (*XPending)(x11::Display*);
  int (*XNextEvent)(x11::Display*, x11::Event*);
  int (*XDisplayKeycodes)(x11::Display*, int* minimum, int* maximum);
  x11::KeySym* (*XGetKeyboardMapping)(x11::Display*, unsigned char first, int count, int* perKeycode);
  int (*XChangeKeyboardMapping)(x11::Display*, int first, int perKeycode, x11::KeySym* keysyms, int count);
  int (*XQueryKeymap)(x11::Display*, char keys[32]);
  x11::Bool (*XkbLockGroup)(x11::Display*, unsigned device, unsigned group);
  x11::Bool (*XkbLockModifiers)(x11::Display*, unsigned device, unsigned affect, unsigned values);
  int (*XFree)(void*);
  x11::Bool (*XQueryExtension)(x11::Display*, const char* name, int* opcode, int* firstEvent, int* firstError);
  x11::ErrorHandler (*XSetErrorHandler)(x11::ErrorHandler);
  x11::IoErrorHandler (*XSetIOErrorHandler)(x11::IoErrorHandler);
  void (*XSetIOErrorExitHandler)(x11::Display*, x11::IoErrorExitHandler, void* data);
  x11::xcb_connection_t* (*XGetXCBConnection)(x11::Display*);
  x11::Bool (*XTestQueryExtension)(x11::Display*, int* eventBase, int* errorBase, int* major, int* minor);
  int (*XTestFakeKeyEvent)(x11::Display*, unsigned keycode, x11::Bool press, unsigned long delay);
  int (*xkb_x11_setup_xkb_extension)(x11::xcb_connection_t*, std::uint16_t major, std::uint16_t minor, int flags,
                                     std::uint16_t* majorOut, std::uint16_t* minorOut, std::uint8_t* baseEvent,
                                     std::uint8_t* baseError);
  std::int32_t (*xkb_x11_get_core_keyboard_device_id)(x11::xcb_connection_t*);
  xkb_keymap* (*xkb_x11_keymap_new_from_device)(xkb_context*, x11::xcb_connection_t*, std::int32_t device, int flags);
  xkb_state* (*xkb_x11_state_new_from_device)(xkb_keymap*, x11::xcb_connection_t*, std::int32_t device);
  // libxkbcommon's own, beyond what the key plans use.
  xkb_keysym_t (*xkb_utf32_to_keysym)(std::uint32_t character);
  int (*xkb_state_led_name_is_active)(xkb_state*, const char* name);
  xkb_layout_index_t (*xkb_state_serialize_layout)(xkb_state*, int components);
  const char* (*xkb_keymap_layout_get_name)(xkb_keymap*, xkb_layout_index_t);

  std::unique_ptr<XkbLibrary> xkb;
  void* handles[4] = {};
  ~X11Library();
};

// Every library with every function above, or null with the cause noted (the library that is
// missing and the Debian package that has it).
std::unique_ptr<X11Library> LoadX11Library();

}  // namespace scanpipe::host
