// A window on a Wayland compositor that takes the keyboard focus and writes down what it is
// typed: each character as libxkbcommon gives it for the key and modifiers it received (to the
// text file), and every keyboard event (to the event file), so a test can see that each key
// that went down came up again.
//
//   scanpipe-wayland-receiver TEXT_FILE EVENT_FILE [KEYBOARD_DELAY_MS]
//
// KEYBOARD_DELAY_MS: how long it is busy before it takes a keyboard the seat has newly, as an
// application that is slow to answer.
// "mapped" in the event file says the window is shown, "enter" that it has the keyboard focus.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xdg-shell-client-protocol.h"

namespace {

constexpr int kSide = 64;

struct Receiver {
  int text = -1;
  int events = -1;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* shell = nullptr;
  wl_seat* seat = nullptr;
  wl_keyboard* keyboard = nullptr;
  wl_surface* surface = nullptr;
  int keyboardDelayMs = 0;
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
};

void Append(int fd, const std::string& bytes) {
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::exit(3);
}

void Event(Receiver& receiver, const std::string& line) { Append(receiver.events, line + "\n"); }

wl_buffer* WhiteBuffer(Receiver& receiver) {
  const int stride = kSide * 4;
  const int size = stride * kSide;
  const int fd = ::memfd_create("receiver", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, size) != 0) std::exit(3);
  void* pixels = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  std::memset(pixels, 0xFF, size);
  ::munmap(pixels, size);
  wl_shm_pool* pool = wl_shm_create_pool(receiver.shm, fd, size);
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, kSide, kSide, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  ::close(fd);
  return buffer;
}

void Keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  auto& receiver = *static_cast<Receiver*>(data);
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) std::exit(4);
  char* text = static_cast<char*>(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
  ::close(fd);
  if (text == MAP_FAILED) std::exit(4);
  xkb_keymap* keymap = xkb_keymap_new_from_string(receiver.context, text, XKB_KEYMAP_FORMAT_TEXT_V1,
                                                  XKB_KEYMAP_COMPILE_NO_FLAGS);
  ::munmap(text, size);
  if (keymap == nullptr) std::exit(4);
  if (receiver.state != nullptr) xkb_state_unref(receiver.state);
  if (receiver.keymap != nullptr) xkb_keymap_unref(receiver.keymap);
  receiver.keymap = keymap;
  receiver.state = xkb_state_new(keymap);
  Event(receiver, "keymap");
}

void Enter(void* data, wl_keyboard*, uint32_t, wl_surface*, wl_array*) { Event(*static_cast<Receiver*>(data), "enter"); }
void Leave(void* data, wl_keyboard*, uint32_t, wl_surface*) { Event(*static_cast<Receiver*>(data), "leave"); }

void Key(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  auto& receiver = *static_cast<Receiver*>(data);
  const bool pressed = state == WL_KEYBOARD_KEY_STATE_PRESSED;
  Event(receiver, std::string(pressed ? "press " : "release ") + std::to_string(key));
  if (!pressed || receiver.state == nullptr) return;
  char utf8[64];
  const int length = xkb_state_key_get_utf8(receiver.state, key + 8, utf8, sizeof utf8);
  if (length > 0) Append(receiver.text, std::string(utf8, static_cast<std::size_t>(length)));
}

void Modifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group) {
  auto& receiver = *static_cast<Receiver*>(data);
  if (receiver.state != nullptr) xkb_state_update_mask(receiver.state, depressed, latched, locked, 0, 0, group);
  Event(receiver, "modifiers " + std::to_string(depressed));
}

void RepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}

const wl_keyboard_listener kKeyboardListener = [] {
  wl_keyboard_listener listener{};
  listener.keymap = Keymap;
  listener.enter = Enter;
  listener.leave = Leave;
  listener.key = Key;
  listener.modifiers = Modifiers;
  listener.repeat_info = RepeatInfo;
  return listener;
}();

void Capabilities(void* data, wl_seat* seat, uint32_t capabilities) {
  auto& receiver = *static_cast<Receiver*>(data);
  // As a toolkit does: the keyboard taken when the seat has one, given back when it has none.
  const bool keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  if (keyboard && receiver.keyboard == nullptr) {
    ::usleep(static_cast<useconds_t>(receiver.keyboardDelayMs) * 1000);
    receiver.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(receiver.keyboard, &kKeyboardListener, &receiver);
  } else if (!keyboard && receiver.keyboard != nullptr) {
    wl_keyboard_release(receiver.keyboard);
    receiver.keyboard = nullptr;
    Event(receiver, "no keyboard");
  }
}
void SeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = [] {
  wl_seat_listener listener{};
  listener.capabilities = Capabilities;
  listener.name = SeatName;
  return listener;
}();

void Ping(void*, xdg_wm_base* shell, uint32_t serial) { xdg_wm_base_pong(shell, serial); }
const xdg_wm_base_listener kShellListener{Ping};

void Configure(void* data, xdg_surface* surface, uint32_t serial) {
  auto& receiver = *static_cast<Receiver*>(data);
  xdg_surface_ack_configure(surface, serial);
  wl_surface_attach(receiver.surface, WhiteBuffer(receiver), 0, 0);
  wl_surface_commit(receiver.surface);
  Event(receiver, "mapped");
}
const xdg_surface_listener kSurfaceListener{Configure};

void ToplevelConfigure(void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {}
void ToplevelClose(void*, xdg_toplevel*) { std::exit(0); }
// Members set by name: newer protocol versions add events (bound at version 1, never sent).
const xdg_toplevel_listener kToplevelListener = [] {
  xdg_toplevel_listener listener{};
  listener.configure = ToplevelConfigure;
  listener.close = ToplevelClose;
  return listener;
}();

void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  auto& receiver = *static_cast<Receiver*>(data);
  const std::string what = interface;
  if (what == wl_compositor_interface.name) {
    receiver.compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  } else if (what == wl_shm_interface.name) {
    receiver.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (what == xdg_wm_base_interface.name) {
    receiver.shell = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(receiver.shell, &kShellListener, &receiver);
  } else if (what == wl_seat_interface.name && receiver.seat == nullptr) {
    receiver.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5));
    wl_seat_add_listener(receiver.seat, &kSeatListener, &receiver);
  }
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener{Global, GlobalRemove};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s TEXT_FILE EVENT_FILE [KEYBOARD_DELAY_MS]\n", argv[0]);
    return 2;
  }
  Receiver receiver;
  if (argc == 4) receiver.keyboardDelayMs = std::atoi(argv[3]);
  receiver.text = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  receiver.events = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  wl_display* display = wl_display_connect(nullptr);
  if (receiver.text < 0 || receiver.events < 0 || display == nullptr) return 1;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &receiver);
  wl_display_roundtrip(display);
  if (receiver.compositor == nullptr || receiver.shm == nullptr || receiver.shell == nullptr || receiver.seat == nullptr) {
    return 1;
  }
  receiver.surface = wl_compositor_create_surface(receiver.compositor);
  xdg_surface* surface = xdg_wm_base_get_xdg_surface(receiver.shell, receiver.surface);
  xdg_surface_add_listener(surface, &kSurfaceListener, &receiver);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(surface);
  xdg_toplevel_add_listener(toplevel, &kToplevelListener, &receiver);
  xdg_toplevel_set_title(toplevel, "receiver");
  wl_surface_commit(receiver.surface);
  while (wl_display_dispatch(display) >= 0) {
  }
  // A compositor drops a client that reads too slowly: the tests tell that from a lost key.
  Event(receiver, std::string("gone: ") + std::strerror(wl_display_get_error(display)));
  return 0;
}
