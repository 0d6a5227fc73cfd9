#include "platform/host/keys/wayland/wayland_client_library.h"

#include <dlfcn.h>

#include <string>

#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {

namespace {

constexpr const char* kDebianPackage = "libwayland-client0";

template <typename Symbol>
bool Find(void* handle, const char* name, Symbol& symbol, const char* library) {
  symbol = reinterpret_cast<Symbol>(::dlsym(handle, name));
  if (symbol != nullptr) return true;
  NoteFailureCause(std::string(library)
                       .append(" has no ")
                       .append(name)
                       .append(" (libwayland 1.20 or later has it): install the Debian package ")
                       .append(kDebianPackage)
                       .append(" of a newer release, or type with --keys=uinput"));
  return false;
}

}  // namespace

WaylandClientLibrary::~WaylandClientLibrary() {
  if (handle != nullptr) ::dlclose(handle);
}

std::unique_ptr<WaylandClientLibrary> LoadWaylandClientLibrary(const char* name) {
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    NoteFailureCause(std::string("typing through Wayland needs ")
                         .append(name)
                         .append(", which cannot be loaded (")
                         .append(why != nullptr ? why : "not found")
                         .append("): install the Debian package ")
                         .append(kDebianPackage));
    return nullptr;
  }
  auto library = std::make_unique<WaylandClientLibrary>();
  library->handle = handle;
  WaylandClientLibrary& w = *library;
  const bool whole = Find(handle, "wl_display_connect", w.display_connect, name) &&
                     Find(handle, "wl_display_disconnect", w.display_disconnect, name) &&
                     Find(handle, "wl_display_get_fd", w.display_get_fd, name) &&
                     Find(handle, "wl_display_flush", w.display_flush, name) &&
                     Find(handle, "wl_display_dispatch_pending", w.display_dispatch_pending, name) &&
                     Find(handle, "wl_display_prepare_read", w.display_prepare_read, name) &&
                     Find(handle, "wl_display_cancel_read", w.display_cancel_read, name) &&
                     Find(handle, "wl_display_read_events", w.display_read_events, name) &&
                     Find(handle, "wl_display_get_error", w.display_get_error, name) &&
                     Find(handle, "wl_proxy_marshal_flags", w.proxy_marshal_flags, name) &&
                     Find(handle, "wl_proxy_add_listener", w.proxy_add_listener, name) &&
                     Find(handle, "wl_proxy_destroy", w.proxy_destroy, name) &&
                     Find(handle, "wl_proxy_get_version", w.proxy_get_version, name) &&
                     Find(handle, "wl_registry_interface", w.registry_interface, name) &&
                     Find(handle, "wl_seat_interface", w.seat_interface, name) &&
                     Find(handle, "wl_callback_interface", w.callback_interface, name);
  if (!whole) return nullptr;
  return library;
}

}  // namespace scanpipe::host
