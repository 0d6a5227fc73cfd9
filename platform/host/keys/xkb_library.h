#pragma once
// libxkbcommon, loaded when keys are to be typed: the program itself starts with the C library
// only. The declarations are those of its stable interface (soname 0), written out here so that
// building the program needs no development package; the functions are looked up by name.

#include <cstdarg>
#include <cstdint>
#include <memory>

namespace scanpipe::host {

struct xkb_context;
struct xkb_keymap;
struct xkb_state;
using xkb_keycode_t = std::uint32_t;
using xkb_keysym_t = std::uint32_t;
using xkb_mod_mask_t = std::uint32_t;
using xkb_layout_index_t = std::uint32_t;

struct xkb_rule_names {
  const char* rules;
  const char* model;
  const char* layout;
  const char* variant;
  const char* options;
};

namespace xkb {
inline constexpr int kContextNoEnvironmentNames = 1 << 1;  // the names given, not XKB_DEFAULT_*
inline constexpr int kKeymapCompileNoFlags = 0;
inline constexpr int kKeyUp = 0;
inline constexpr int kKeyDown = 1;
inline constexpr int kStateModsDepressed = 1 << 0;
inline constexpr int kStateModsLocked = 1 << 2;
inline constexpr int kKeysymNoFlags = 0;
inline constexpr xkb_keysym_t kNoSymbol = 0;
// An evdev key code is the XKB key code less this.
inline constexpr xkb_keycode_t kEvdevOffset = 8;
}  // namespace xkb

inline constexpr const char* kXkbLibraryName = "libxkbcommon.so.0";

struct XkbLibrary {
  using LogFunction = void (*)(xkb_context*, int level, const char* format, va_list arguments);

  xkb_context* (*context_new)(int flags);
  void (*context_unref)(xkb_context*);
  void (*context_set_log_fn)(xkb_context*, LogFunction);
  xkb_keymap* (*keymap_new_from_names)(xkb_context*, const xkb_rule_names*, int flags);
  void (*keymap_unref)(xkb_keymap*);
  xkb_keycode_t (*keymap_min_keycode)(xkb_keymap*);
  xkb_keycode_t (*keymap_max_keycode)(xkb_keymap*);
  xkb_layout_index_t (*keymap_num_layouts)(xkb_keymap*);
  xkb_state* (*state_new)(xkb_keymap*);
  void (*state_unref)(xkb_state*);
  int (*state_update_key)(xkb_state*, xkb_keycode_t, int direction);
  int (*state_update_mask)(xkb_state*, xkb_mod_mask_t depressed, xkb_mod_mask_t latched, xkb_mod_mask_t locked,
                           xkb_layout_index_t depressedLayout, xkb_layout_index_t latchedLayout,
                           xkb_layout_index_t lockedLayout);
  xkb_mod_mask_t (*state_serialize_mods)(xkb_state*, int components);
  std::uint32_t (*state_key_get_utf32)(xkb_state*, xkb_keycode_t);
  xkb_keysym_t (*state_key_get_one_sym)(xkb_state*, xkb_keycode_t);
  xkb_keysym_t (*keysym_from_name)(const char* name, int flags);

  void* handle = nullptr;
  ~XkbLibrary();
};

// The library with every function above, or null with the cause noted (what is missing and the
// Debian package that has it).
std::unique_ptr<XkbLibrary> LoadXkbLibrary(const char* name = kXkbLibraryName);

}  // namespace scanpipe::host
