#pragma once
// The windows of the session as wlroots compositors list them to any client
// (zwlr_foreign_toplevel_manager_v1): which one has the focus, and whether it went away. A
// compositor drops a window that has not read its input for too long, and the keys sent after
// that reach nobody; a virtual keyboard hears nothing of it, the window list does.

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "platform/host/keys/wayland/wayland_connection.h"

namespace scanpipe::host {

class ToplevelWatch {
 public:
  // Null where the compositor lists no windows (then nothing can be seen of them).
  static std::unique_ptr<ToplevelWatch> Create(WaylandConnection& connection);
  ~ToplevelWatch();
  ToplevelWatch(const ToplevelWatch&) = delete;
  ToplevelWatch& operator=(const ToplevelWatch&) = delete;

  // A window the watch follows; stays valid as long as the watch.
  struct Window {
    wl_proxy* handle = nullptr;
    std::string appId;
    bool activated = false;  // as of its last done event
    bool pendingActivated = false;
    bool closed = false;
  };
  // The window with the focus as the events read so far have it; null: none. Windows closed
  // before the call are forgotten by it.
  const Window* Focused();

  // For the listeners.
  void Added(wl_proxy* handle);

 private:
  ToplevelWatch(WaylandConnection& connection, wl_proxy* manager);

  WaylandConnection& connection_;
  struct Interfaces;
  std::unique_ptr<Interfaces> interfaces_;
  wl_proxy* manager_;
  std::list<Window> windows_;
};

}  // namespace scanpipe::host
