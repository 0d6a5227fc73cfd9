// The other end of the X11 typing tests: a window that takes the keyboard's focus and writes
// what each key press gives (Xutf8LookupString, as an application reads its keys) to a file, and
// small questions to the server about its keyboard.
//
//   scanpipe-x11-receiver receive FILE [--ignore-mapping] [--slow MS]
//       "ready" on standard output once it has the focus; then runs until killed. With
//       --ignore-mapping it never calls XRefreshKeyboardMapping, as careless clients do; --slow
//       sleeps after each key, as a busy application reads late.
//   scanpipe-x11-receiver keys-down       the key codes held down (XQueryKeymap), one a line
//   scanpipe-x11-receiver caps-lock on|off
//   scanpipe-x11-receiver shift-lock on|off   Shift locked, as the Shift Lock key does
//   scanpipe-x11-receiver group N         the layout group N (from 0) locked
//   scanpipe-x11-receiver bound-keycodes  how many key codes have a keysym
//   scanpipe-x11-receiver keymap          "CODE SYM SYM" for each key code with a keysym
//   scanpipe-x11-receiver bind CODE SYM   the key code bound to the keysym named
//   scanpipe-x11-receiver locks           "group N lock on|off": the locked group and the Lock modifier
//   scanpipe-x11-receiver touch-keymap    the key code of 'a' bound to what it has: every client is
//                                         sent a MappingNotify

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Receive(Display* display, const char* path, bool ignoreMapping, int slowMs) {
  const int out = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return 1;
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
  XSelectInput(display, window, KeyPressMask | ExposureMask | StructureNotifyMask);
  XMapRaised(display, window);
  XEvent event;
  do XNextEvent(display, &event);
  while (event.type != MapNotify);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSetLocaleModifiers("@im=none");
  XIM im = XOpenIM(display, nullptr, nullptr, nullptr);
  XIC ic = im ? XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window,
                          XNFocusWindow, window, nullptr)
              : nullptr;
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    XNextEvent(display, &event);
    if (event.type == MappingNotify) {
      if (!ignoreMapping) XRefreshKeyboardMapping(&event.xmapping);
      continue;
    }
    if (event.type != KeyPress) continue;
    if (slowMs > 0) ::usleep(static_cast<useconds_t>(slowMs) * 1000);
    char text[64];
    KeySym keysym = NoSymbol;
    Status status = 0;
    const int length = ic ? Xutf8LookupString(ic, &event.xkey, text, sizeof text, &keysym, &status)
                          : XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
    if (length > 0 && ::write(out, text, static_cast<std::size_t>(length)) != length) return 1;
  }
}

int KeysDown(Display* display) {
  char keys[32];
  XQueryKeymap(display, keys);
  for (int code = 0; code < 256; ++code) {
    if (keys[code / 8] & (1 << (code % 8))) std::printf("%d\n", code);
  }
  return 0;
}

int CapsLock(Display* display, bool on) {
  XkbLockModifiers(display, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
  XSync(display, False);
  return 0;
}

int ShiftLock(Display* display, bool on) {
  XkbLockModifiers(display, XkbUseCoreKbd, ShiftMask, on ? ShiftMask : 0);
  XSync(display, False);
  return 0;
}

int LockGroup(Display* display, int group) {
  XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(group));
  XSync(display, False);
  return 0;
}

int Keymap(Display* display) {
  int minimum = 0, maximum = 0, perKeycode = 0;
  XDisplayKeycodes(display, &minimum, &maximum);
  KeySym* keysyms = XGetKeyboardMapping(display, static_cast<KeyCode>(minimum), maximum - minimum + 1, &perKeycode);
  for (int code = 0; code <= maximum - minimum; ++code) {
    const KeySym* syms = keysyms + code * perKeycode;
    if (std::all_of(syms, syms + perKeycode, [](KeySym keysym) { return keysym == NoSymbol; })) continue;
    // Xlib makes a new string for each Unicode keysym's name and never frees it: those are
    // named here, as Xlib names them.
    const auto name = [](KeySym keysym) -> std::string {
      if (keysym == NoSymbol) return "NoSymbol";
      if ((keysym & 0xFF000000) == 0x01000000) {
        char text[16];
        const unsigned long value = keysym & 0x00FFFFFF;
        std::snprintf(text, sizeof text, "U%0*lX", value > 0xFFFF ? 6 : 4, value);
        return text;
      }
      const char* text = XKeysymToString(keysym);
      return text ? text : "NoSymbol";
    };
    std::printf("%d %s %s\n", code + minimum, name(syms[0]).c_str(), perKeycode > 1 ? name(syms[1]).c_str() : "NoSymbol");
  }
  XFree(keysyms);
  return 0;
}

int Bind(Display* display, int code, const char* name) {
  KeySym keysym = XStringToKeysym(name);
  XChangeKeyboardMapping(display, code, 1, &keysym, 1);
  XSync(display, False);
  return keysym == NoSymbol ? 1 : 0;
}

int Locks(Display* display) {
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  std::printf("group %d lock %s shift %s\n", state.locked_group, (state.locked_mods & LockMask) != 0 ? "on" : "off",
              (state.locked_mods & ShiftMask) != 0 ? "on" : "off");
  return 0;
}

int TouchKeymap(Display* display) {
  const KeyCode code = XKeysymToKeycode(display, XK_a);
  int perKeycode = 0;
  KeySym* keysyms = XGetKeyboardMapping(display, code, 1, &perKeycode);
  XChangeKeyboardMapping(display, code, perKeycode, keysyms, 1);
  XFree(keysyms);
  XSync(display, False);
  return 0;
}

int BoundKeycodes(Display* display) {
  int minimum = 0, maximum = 0, perKeycode = 0;
  XDisplayKeycodes(display, &minimum, &maximum);
  KeySym* keysyms = XGetKeyboardMapping(display, static_cast<KeyCode>(minimum), maximum - minimum + 1, &perKeycode);
  int bound = 0;
  for (int code = 0; code <= maximum - minimum; ++code) {
    for (int i = 0; i < perKeycode; ++i) {
      if (keysyms[code * perKeycode + i] != NoSymbol) {
        ++bound;
        break;
      }
    }
  }
  XFree(keysyms);
  std::printf("%d\n", bound);
  return 0;
}

}  // namespace

// Under the sanitizers: what Xlib keeps for the life of a process is not this tool's to free.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

int Run(Display* display, int argc, char** argv) {
  const std::string command = argv[1];
  if (command == "receive" && argc >= 3) {
    bool ignoreMapping = false;
    int slowMs = 0;
    for (int i = 3; i < argc; ++i) {
      if (std::strcmp(argv[i], "--ignore-mapping") == 0) ignoreMapping = true;
      if (std::strcmp(argv[i], "--slow") == 0 && i + 1 < argc) slowMs = std::atoi(argv[++i]);
    }
    return Receive(display, argv[2], ignoreMapping, slowMs);
  }
  if (command == "keys-down") return KeysDown(display);
  if (command == "caps-lock" && argc == 3) return CapsLock(display, std::strcmp(argv[2], "on") == 0);
  if (command == "shift-lock" && argc == 3) return ShiftLock(display, std::strcmp(argv[2], "on") == 0);
  if (command == "group" && argc == 3) return LockGroup(display, std::atoi(argv[2]));
  if (command == "touch-keymap") return TouchKeymap(display);
  if (command == "bound-keycodes") return BoundKeycodes(display);
  if (command == "locks") return Locks(display);
  if (command == "keymap") return Keymap(display);
  if (command == "bind" && argc == 4) return Bind(display, std::atoi(argv[2]), argv[3]);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr || argc < 2) return 2;
  const int status = Run(display, argc, argv);
  XCloseDisplay(display);
  return status;
}
