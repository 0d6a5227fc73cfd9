#include "platform/host/keys/wayland/toplevel_watch.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/host/keys/wayland/virtual_keyboard_protocol.h"

namespace scanpipe::host {

namespace {

constexpr const char* kToplevelManagerName = "zwlr_foreign_toplevel_manager_v1";
constexpr std::uint32_t kHandleDestroy = 7;
constexpr std::uint32_t kStateActivated = 2;  // zwlr_foreign_toplevel_handle_v1.state.activated

struct wl_array {
  std::size_t size;
  std::size_t alloc;
  void* data;
};

struct RegistryListener {
  void (*global)(void* data, wl_proxy* registry, std::uint32_t name, const char* interface, std::uint32_t version);
  void (*globalRemove)(void* data, wl_proxy* registry, std::uint32_t name);
};
void Announced(void* data, wl_proxy*, std::uint32_t name, const char* interface, std::uint32_t) {
  if (std::string_view(interface) == kToplevelManagerName) *static_cast<std::uint32_t*>(data) = name;
}
void Withdrawn(void*, wl_proxy*, std::uint32_t) {}
const RegistryListener kRegistryListener{Announced, Withdrawn};

struct ManagerListener {
  void (*toplevel)(void* data, wl_proxy* manager, wl_proxy* handle);
  void (*finished)(void* data, wl_proxy* manager);
};
void NewToplevel(void* data, wl_proxy*, wl_proxy* handle) { static_cast<ToplevelWatch*>(data)->Added(handle); }
void Finished(void*, wl_proxy*) {}
const ManagerListener kManagerListener{NewToplevel, Finished};

using Window = ToplevelWatch::Window;
struct HandleListener {
  void (*title)(void* data, wl_proxy* handle, const char* title);
  void (*appId)(void* data, wl_proxy* handle, const char* appId);
  void (*outputEnter)(void* data, wl_proxy* handle, wl_proxy* output);
  void (*outputLeave)(void* data, wl_proxy* handle, wl_proxy* output);
  void (*state)(void* data, wl_proxy* handle, wl_array* states);
  void (*done)(void* data, wl_proxy* handle);
  void (*closed)(void* data, wl_proxy* handle);
};
void Titled(void*, wl_proxy*, const char*) {}
void Identified(void* data, wl_proxy*, const char* appId) { static_cast<Window*>(data)->appId = appId; }
void Output(void*, wl_proxy*, wl_proxy*) {}
void State(void* data, wl_proxy*, wl_array* states) {
  auto& window = *static_cast<Window*>(data);
  window.pendingActivated = false;
  const auto* state = static_cast<const std::uint32_t*>(states->data);
  for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
    if (state[i] == kStateActivated) window.pendingActivated = true;
  }
}
void Done(void* data, wl_proxy*) {
  auto& window = *static_cast<Window*>(data);
  window.activated = window.pendingActivated;
}
void Closed(void* data, wl_proxy*) {
  auto& window = *static_cast<Window*>(data);
  window.closed = true;
  window.activated = false;
}
const HandleListener kHandleListener{Titled, Identified, Output, Output, State, Done, Closed};

template <typename Listener>
WaylandClientLibrary::Listener* Functions(const Listener& listener) {
  return reinterpret_cast<WaylandClientLibrary::Listener*>(const_cast<Listener*>(&listener));
}

}  // namespace

// The wire description of both interfaces at version 1, written out as the virtual keyboard's is.
struct ToplevelWatch::Interfaces {
  std::array<const wl_interface*, 5> noTypes{};
  std::array<wl_message, 8> handleRequests{{
      {"set_maximized", "", noTypes.data()},
      {"unset_maximized", "", noTypes.data()},
      {"set_minimized", "", noTypes.data()},
      {"unset_minimized", "", noTypes.data()},
      {"activate", "o", noTypes.data()},
      {"close", "", noTypes.data()},
      {"set_rectangle", "oiiii", noTypes.data()},
      {"destroy", "", noTypes.data()},
  }};
  std::array<wl_message, 7> handleEvents{{
      {"title", "s", noTypes.data()},
      {"app_id", "s", noTypes.data()},
      {"output_enter", "o", noTypes.data()},
      {"output_leave", "o", noTypes.data()},
      {"state", "a", noTypes.data()},
      {"done", "", noTypes.data()},
      {"closed", "", noTypes.data()},
  }};
  wl_interface handle{"zwlr_foreign_toplevel_handle_v1", 1, static_cast<int>(handleRequests.size()),
                      handleRequests.data(),            static_cast<int>(handleEvents.size()), handleEvents.data()};
  std::array<const wl_interface*, 1> toplevelTypes{&handle};
  std::array<wl_message, 1> managerRequests{{{"stop", "", noTypes.data()}}};
  std::array<wl_message, 2> managerEvents{{{"toplevel", "n", toplevelTypes.data()}, {"finished", "", noTypes.data()}}};
  wl_interface manager{kToplevelManagerName, 1, static_cast<int>(managerRequests.size()), managerRequests.data(),
                       static_cast<int>(managerEvents.size()), managerEvents.data()};
};

std::unique_ptr<ToplevelWatch> ToplevelWatch::Create(WaylandConnection& connection) {
  const WaylandClientLibrary& library = connection.library();
  wl_proxy* registry = library.proxy_marshal_flags(connection.display(), wayland::kDisplayGetRegistry,
                                                   library.registry_interface, 1, 0, nullptr);
  if (registry == nullptr) return nullptr;
  std::uint32_t managerName = 0;
  library.proxy_add_listener(registry, Functions(kRegistryListener), &managerName);
  struct DestroyRegistry {
    const WaylandClientLibrary& library;
    wl_proxy* registry;
    ~DestroyRegistry() { library.proxy_destroy(registry); }
  } destroyRegistry{library, registry};
  if (!connection.RoundTrip() || managerName == 0) return nullptr;
  auto interfaces = std::make_unique<Interfaces>();
  wl_proxy* manager = library.proxy_marshal_flags(registry, wayland::kRegistryBind, &interfaces->manager, 1, 0,
                                                  managerName, interfaces->manager.name, 1u, nullptr);
  if (manager == nullptr) return nullptr;
  std::unique_ptr<ToplevelWatch> watch(new ToplevelWatch(connection, manager));
  watch->interfaces_ = std::move(interfaces);
  library.proxy_add_listener(manager, Functions(kManagerListener), watch.get());
  // The windows there are now, each with its state, come before the answer.
  if (!connection.RoundTrip()) return nullptr;
  return watch;
}

ToplevelWatch::ToplevelWatch(WaylandConnection& connection, wl_proxy* manager)
    : connection_(connection), manager_(manager) {}

ToplevelWatch::~ToplevelWatch() {
  const WaylandClientLibrary& library = connection_.library();
  for (Window& window : windows_) {
    if (window.handle != nullptr) library.proxy_destroy(window.handle);
  }
  library.proxy_destroy(manager_);
}

void ToplevelWatch::Added(wl_proxy* handle) {
  Window& window = windows_.emplace_back();
  window.handle = handle;
  connection_.library().proxy_add_listener(handle, Functions(kHandleListener), &window);
}

const ToplevelWatch::Window* ToplevelWatch::Focused() {
  const WaylandClientLibrary& library = connection_.library();
  for (auto window = windows_.begin(); window != windows_.end();) {
    if (!window->closed) {
      ++window;
      continue;
    }
    // The compositor is done with a closed handle; the client says it is too.
    if (!connection_.lost()) {
      library.proxy_marshal_flags(window->handle, kHandleDestroy, nullptr, 1, wayland::kMarshalDestroy);
    } else {
      library.proxy_destroy(window->handle);
    }
    window = windows_.erase(window);
  }
  for (const Window& window : windows_) {
    if (window.activated) return &window;
  }
  return nullptr;
}

}  // namespace scanpipe::host
