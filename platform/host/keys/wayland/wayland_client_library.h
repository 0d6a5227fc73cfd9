#pragma once
// libwayland-client, loaded when keys are to be typed through a Wayland compositor: the program
// itself starts with the C library only. The declarations are those of its stable interface
// (soname 0), written out here so that building the program needs no development package.
//
// The requests are sent through wl_proxy_marshal_flags, looked up like the rest: the inline
// stubs wayland-scanner writes call it directly, which a program that never links the library
// cannot do. It came with libwayland 1.20; an older library is refused with that said. Loaded
// here rather than linked into a helper program beside scanpipe: the display stays one more
// descriptor of the halt's poll, on the one thread, with nothing between it and the field.

#include <cstdint>
#include <memory>

namespace scanpipe::host {

struct wl_display;
struct wl_proxy;
struct wl_interface;

// The wire description of a request or event, as libwayland reads it.
struct wl_message {
  const char* name;
  const char* signature;
  const wl_interface** types;
};

struct wl_interface {
  const char* name;
  int version;
  int method_count;
  const wl_message* methods;
  int event_count;
  const wl_message* events;
};

inline constexpr const char* kWaylandClientLibraryName = "libwayland-client.so.0";

struct WaylandClientLibrary {
  using Listener = void (*)();

  wl_display* (*display_connect)(const char* name);
  void (*display_disconnect)(wl_display*);
  int (*display_get_fd)(wl_display*);
  int (*display_flush)(wl_display*);
  int (*display_dispatch_pending)(wl_display*);
  int (*display_prepare_read)(wl_display*);
  void (*display_cancel_read)(wl_display*);
  int (*display_read_events)(wl_display*);
  int (*display_get_error)(wl_display*);
  wl_proxy* (*proxy_marshal_flags)(wl_proxy*, std::uint32_t opcode, const wl_interface* created,
                                   std::uint32_t version, std::uint32_t flags, ...);
  int (*proxy_add_listener)(wl_proxy*, Listener* functions, void* data);
  void (*proxy_destroy)(wl_proxy*);
  std::uint32_t (*proxy_get_version)(wl_proxy*);

  // The core interfaces the library itself defines.
  const wl_interface* registry_interface;
  const wl_interface* seat_interface;
  const wl_interface* callback_interface;

  void* handle = nullptr;
  ~WaylandClientLibrary();
};

// The library with every function above, or null with the cause noted (what is missing and the
// Debian package that has it).
std::unique_ptr<WaylandClientLibrary> LoadWaylandClientLibrary(const char* name = kWaylandClientLibraryName);

}  // namespace scanpipe::host
