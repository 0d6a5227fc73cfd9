#include "platform/host/keys/x11/x11_library.h"

#include <dlfcn.h>

#include <string>

#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {

namespace {

struct LibraryFile {
  const char* soname;
  const char* debianPackage;
};

constexpr LibraryFile kX11{"libX11.so.6", "libx11-6"};
constexpr LibraryFile kX11Xcb{"libX11-xcb.so.1", "libx11-xcb1"};
constexpr LibraryFile kXtst{"libXtst.so.6", "libxtst6"};
constexpr LibraryFile kXkbX11{"libxkbcommon-x11.so.0", "libxkbcommon-x11-0"};

void* Open(const LibraryFile& file) {
  void* handle = ::dlopen(file.soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    NoteFailureCause(std::string("typing through X11 needs ")
                         .append(file.soname)
                         .append(", which cannot be loaded (")
                         .append(why != nullptr ? why : "not found")
                         .append("): install the Debian package ")
                         .append(file.debianPackage));
  }
  return handle;
}

template <typename Function>
bool Find(void* handle, const char* symbol, Function& function, const LibraryFile& file) {
  function = reinterpret_cast<Function>(::dlsym(handle, symbol));
  if (function != nullptr) return true;
  NoteFailureCause(std::string(file.soname)
                       .append(" has no ")
                       .append(symbol)
                       .append(": install a newer Debian package ")
                       .append(file.debianPackage));
  return false;
}

}  // namespace

X11Library::~X11Library() {
  for (void* handle : handles) {
    if (handle != nullptr) ::dlclose(handle);
  }
}

std::unique_ptr<X11Library> LoadX11Library() {
  auto library = std::make_unique<X11Library>();
  X11Library& x = *library;
  x.xkb = LoadXkbLibrary();
  if (!x.xkb) return nullptr;
  void* x11 = x.handles[0] = Open(kX11);
  void* x11Xcb = x11 ? (x.handles[1] = Open(kX11Xcb)) : nullptr;
  void* xtst = x11Xcb ? (x.handles[2] = Open(kXtst)) : nullptr;
  void* xkbX11 = xtst ? (x.handles[3] = Open(kXkbX11)) : nullptr;
  if (xkbX11 == nullptr) return nullptr;
  void* xkb = x.xkb->handle;
  const LibraryFile xkbFile{kXkbLibraryName, "libxkbcommon0"};
  const bool whole = Find(x11, "XOpenDisplay", x.XOpenDisplay, kX11) &&
                     Find(x11, "XCloseDisplay", x.XCloseDisplay, kX11) &&
                     Find(x11, "XConnectionNumber", x.XConnectionNumber, kX11) &&
                     Find(x11, "XFlush", x.XFlush, kX11) && Find(x11, "XSync", x.XSync, kX11) &&
                     Find(x11, "XPending", x.XPending, kX11) && Find(x11, "XNextEvent", x.XNextEvent, kX11) &&
                     Find(x11, "XDisplayKeycodes", x.XDisplayKeycodes, kX11) &&
                     Find(x11, "XGetKeyboardMapping", x.XGetKeyboardMapping, kX11) &&
                     Find(x11, "XChangeKeyboardMapping", x.XChangeKeyboardMapping, kX11) &&
                     Find(x11, "XQueryKeymap", x.XQueryKeymap, kX11) &&
                     Find(x11, "XkbLockGroup", x.XkbLockGroup, kX11) &&
                     Find(x11, "XkbLockModifiers", x.XkbLockModifiers, kX11) &&
                     Find(x11, "XFree", x.XFree, kX11) && Find(x11, "XQueryExtension", x.XQueryExtension, kX11) &&
                     Find(x11, "XSetErrorHandler", x.XSetErrorHandler, kX11) &&
                     Find(x11, "XSetIOErrorHandler", x.XSetIOErrorHandler, kX11) &&
                     Find(x11, "XSetIOErrorExitHandler", x.XSetIOErrorExitHandler, kX11) &&
                     Find(x11Xcb, "XGetXCBConnection", x.XGetXCBConnection, kX11Xcb) &&
                     Find(xtst, "XTestQueryExtension", x.XTestQueryExtension, kXtst) &&
                     Find(xtst, "XTestFakeKeyEvent", x.XTestFakeKeyEvent, kXtst) &&
                     Find(xkbX11, "xkb_x11_setup_xkb_extension", x.xkb_x11_setup_xkb_extension, kXkbX11) &&
                     Find(xkbX11, "xkb_x11_get_core_keyboard_device_id", x.xkb_x11_get_core_keyboard_device_id, kXkbX11) &&
                     Find(xkbX11, "xkb_x11_keymap_new_from_device", x.xkb_x11_keymap_new_from_device, kXkbX11) &&
                     Find(xkbX11, "xkb_x11_state_new_from_device", x.xkb_x11_state_new_from_device, kXkbX11) &&
                     Find(xkb, "xkb_utf32_to_keysym", x.xkb_utf32_to_keysym, xkbFile) &&
                     Find(xkb, "xkb_state_led_name_is_active", x.xkb_state_led_name_is_active, xkbFile) &&
                     Find(xkb, "xkb_state_serialize_layout", x.xkb_state_serialize_layout, xkbFile) &&
                     Find(xkb, "xkb_keymap_layout_get_name", x.xkb_keymap_layout_get_name, xkbFile);
  if (!whole) return nullptr;
  return library;
}

}  // namespace scanpipe::host
