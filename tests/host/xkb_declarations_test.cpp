// The program declares the little of libxkbcommon it loads, so that building it needs no
// development package; here those declarations meet the library's own header.

#include <xkbcommon/xkbcommon.h>

#include <cstddef>
#include <type_traits>

#include "platform/host/keys/xkb_library.h"

namespace scanpipe::host {
namespace {

static_assert(xkb::kContextNoEnvironmentNames == XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
static_assert(xkb::kKeymapCompileNoFlags == XKB_KEYMAP_COMPILE_NO_FLAGS);
static_assert(xkb::kKeyUp == XKB_KEY_UP && xkb::kKeyDown == XKB_KEY_DOWN);
static_assert(xkb::kStateModsDepressed == XKB_STATE_MODS_DEPRESSED);
static_assert(xkb::kStateModsLocked == XKB_STATE_MODS_LOCKED);
static_assert(xkb::kKeysymNoFlags == XKB_KEYSYM_NO_FLAGS);
static_assert(xkb::kNoSymbol == XKB_KEY_NoSymbol);
static_assert(std::is_same_v<xkb_keycode_t, ::xkb_keycode_t> && std::is_same_v<xkb_keysym_t, ::xkb_keysym_t>);
static_assert(std::is_same_v<xkb_mod_mask_t, ::xkb_mod_mask_t> && std::is_same_v<xkb_layout_index_t, ::xkb_layout_index_t>);
static_assert(sizeof(xkb_rule_names) == sizeof(::xkb_rule_names));
static_assert(offsetof(xkb_rule_names, layout) == offsetof(::xkb_rule_names, layout));
static_assert(offsetof(xkb_rule_names, variant) == offsetof(::xkb_rule_names, variant));
static_assert(offsetof(xkb_rule_names, options) == offsetof(::xkb_rule_names, options));
// The enumerations the functions pass are ints to the machine.
static_assert(sizeof(xkb_state_component) == sizeof(int) && sizeof(xkb_key_direction) == sizeof(int));

}  // namespace
}  // namespace scanpipe::host
