#include "platform/host/keys/wayland/wayland_virtual_keyboard.h"

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "platform/host/keys/key_pause.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/process/retry_interrupted.h"

namespace scanpipe::host {

namespace {

struct Globals {
  std::uint32_t seat = 0;  // 0: none announced
  std::uint32_t manager = 0;
};

struct RegistryListener {
  void (*global)(void* data, wl_proxy* registry, std::uint32_t name, const char* interface, std::uint32_t version);
  void (*globalRemove)(void* data, wl_proxy* registry, std::uint32_t name);
};

void Announced(void* data, wl_proxy*, std::uint32_t name, const char* interface, std::uint32_t) {
  auto& globals = *static_cast<Globals*>(data);
  const std::string_view what = interface;
  if (what == wayland::kSeatName && globals.seat == 0) {
    globals.seat = name;
  } else if (what == wayland::kManagerName) {
    globals.manager = name;
  }
}
void Withdrawn(void*, wl_proxy*, std::uint32_t) {}
const RegistryListener kRegistryListener{Announced, Withdrawn};

constexpr std::uint32_t kSeatKeyboard = 1 << 1;  // wl_seat.capability.keyboard
constexpr std::chrono::milliseconds kNewSeatSettle{200};

struct SeatListener {
  void (*capabilities)(void* data, wl_proxy* seat, std::uint32_t capabilities);
  void (*name)(void* data, wl_proxy* seat, const char* name);
};
void Capabilities(void* data, wl_proxy*, std::uint32_t capabilities) { *static_cast<std::uint32_t*>(data) = capabilities; }
void Named(void*, wl_proxy*, const char*) {}
const SeatListener kSeatListener{Capabilities, Named};

wl_proxy* Bind(const WaylandClientLibrary& library, wl_proxy* registry, std::uint32_t name, const wl_interface& interface,
               std::uint32_t version) {
  return library.proxy_marshal_flags(registry, wayland::kRegistryBind, &interface, version, 0, name, interface.name,
                                     version, nullptr);
}

// Milliseconds of the monotonic clock, as the key events' time stamps.
std::uint32_t Now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1'000'000);
}

}  // namespace

std::unique_ptr<WaylandVirtualKeyboard> WaylandVirtualKeyboard::Create(WaylandConnection& connection, bool& offered) {
  const WaylandClientLibrary& library = connection.library();
  wl_proxy* registry = library.proxy_marshal_flags(connection.display(), wayland::kDisplayGetRegistry,
                                                   library.registry_interface, 1, 0, nullptr);
  if (registry == nullptr) {
    NoteFailureCause(std::string("the Wayland compositor at ").append(connection.where()).append(" gave no registry"));
    return nullptr;
  }
  Globals globals;
  library.proxy_add_listener(
      registry, reinterpret_cast<WaylandClientLibrary::Listener*>(const_cast<RegistryListener*>(&kRegistryListener)),
      &globals);
  struct DestroyRegistry {
    const WaylandClientLibrary& library;
    wl_proxy* registry;
    ~DestroyRegistry() { library.proxy_destroy(registry); }
  } destroyRegistry{library, registry};
  if (!connection.RoundTrip()) return nullptr;
  if (globals.manager == 0 || globals.seat == 0) {
    offered = false;
    NoteFailureCause(std::string("the Wayland compositor at ")
                         .append(connection.where())
                         .append(globals.manager == 0 ? " offers no virtual keyboard (zwp_virtual_keyboard_manager_v1; "
                                                        "wlroots compositors such as sway and labwc do, GNOME and KDE do "
                                                        "not): type with --keys=uinput"
                                                      : " has no seat to type on: type with --keys=uinput"));
    return nullptr;
  }
  auto interfaces = std::make_unique<VirtualKeyboardInterfaces>(library);
  wl_proxy* seat = Bind(library, registry, globals.seat, *library.seat_interface, 1);
  wl_proxy* manager = Bind(library, registry, globals.manager, interfaces->manager(), 1);
  std::unique_ptr<WaylandVirtualKeyboard> made(new WaylandVirtualKeyboard(connection, std::move(interfaces), seat, manager));
  if (seat == nullptr || manager == nullptr) {
    NoteFailureCause(std::string("the Wayland compositor at ").append(connection.where()).append(" gave no seat"));
    return nullptr;
  }
  library.proxy_add_listener(
      seat, reinterpret_cast<WaylandClientLibrary::Listener*>(const_cast<SeatListener*>(&kSeatListener)), &made->seatCapabilities_);
  if (!connection.RoundTrip()) return nullptr;
  const bool seatHadAKeyboard = (made->seatCapabilities_ & kSeatKeyboard) != 0;
  made->keyboard_ = library.proxy_marshal_flags(manager, wayland::kManagerCreateVirtualKeyboard,
                                                &made->interfaces_->keyboard(), 1, 0, seat, nullptr);
  if (made->keyboard_ == nullptr) {
    NoteFailureCause(std::string("the Wayland compositor at ").append(connection.where()).append(" gave no virtual keyboard"));
    return nullptr;
  }
  // A compositor that refuses this client its keyboard says so with a protocol error.
  if (!connection.RoundTrip()) return nullptr;
  // On a seat with no keyboard before this one (a kiosk with a scanner and a touch screen), the
  // focused application asks for its wl_keyboard only once it hears the seat has one now, and
  // keys sent before it has it are lost to it, whole fields of them. Nothing tells another
  // client's request apart, so the keyboard is given a moment before its first key.
  if (!seatHadAKeyboard) PauseBetweenKeys(kNewSeatSettle);
  return made;
}

WaylandVirtualKeyboard::WaylandVirtualKeyboard(WaylandConnection& connection,
                                               std::unique_ptr<VirtualKeyboardInterfaces> interfaces, wl_proxy* seat,
                                               wl_proxy* manager)
    : connection_(connection), interfaces_(std::move(interfaces)), seat_(seat), manager_(manager) {}

WaylandVirtualKeyboard::~WaylandVirtualKeyboard() {
  const WaylandClientLibrary& library = connection_.library();
  if (keyboard_ != nullptr) {
    if (connection_.lost()) {
      library.proxy_destroy(keyboard_);
    } else {
      library.proxy_marshal_flags(keyboard_, wayland::kKeyboardDestroy, nullptr, 1, wayland::kMarshalDestroy);
      static_cast<void>(connection_.Flush());
    }
  }
  if (manager_ != nullptr) library.proxy_destroy(manager_);
  if (seat_ != nullptr) library.proxy_destroy(seat_);
}

void WaylandVirtualKeyboard::SetModifiers(std::uint32_t depressed) {
  connection_.library().proxy_marshal_flags(keyboard_, wayland::kKeyboardModifiers, nullptr, 1, 0, depressed, 0u, 0u,
                                            0u);
}

bool WaylandVirtualKeyboard::UseKeymap(const std::string& text) {
  if (connection_.lost()) return false;
  const int fd = ::memfd_create("scanpipe-keymap", MFD_CLOEXEC);
  if (fd < 0) {
    NoteFailureCause("the keymap for the Wayland keyboard could not be made", errno);
    return false;
  }
  // The size counts the terminating NUL, as a compositor's own keymaps do.
  const std::size_t size = text.size() + 1;
  std::size_t written = 0;
  while (written < size) {
    const ssize_t wrote = RetryInterrupted([&] { return ::write(fd, text.c_str() + written, size - written); });
    if (wrote <= 0) {
      NoteFailureCause("the keymap for the Wayland keyboard could not be written", errno);
      ::close(fd);
      return false;
    }
    written += static_cast<std::size_t>(wrote);
  }
  // libwayland sends a duplicate of the descriptor; this one is done with once it is queued.
  connection_.library().proxy_marshal_flags(keyboard_, wayland::kKeyboardKeymap, nullptr, 1, 0,
                                            wayland::kKeymapFormatXkbV1, fd, static_cast<std::uint32_t>(size));
  ::close(fd);
  SetModifiers(0);
  return connection_.RoundTrip();
}

bool WaylandVirtualKeyboard::Tap(std::uint32_t key, std::uint32_t modifiers, bool send) {
  if (connection_.lost()) return false;
  const WaylandClientLibrary& library = connection_.library();
  if (modifiers != 0) SetModifiers(modifiers);
  const std::uint32_t time = Now();
  library.proxy_marshal_flags(keyboard_, wayland::kKeyboardKey, nullptr, 1, 0, time, key, wayland::kKeyPressed);
  library.proxy_marshal_flags(keyboard_, wayland::kKeyboardKey, nullptr, 1, 0, time, key, wayland::kKeyReleased);
  if (modifiers != 0) SetModifiers(0);
  return !send || connection_.Flush();
}

}  // namespace scanpipe::host
