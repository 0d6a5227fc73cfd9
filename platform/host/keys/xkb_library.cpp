#include "platform/host/keys/xkb_library.h"

#include <dlfcn.h>

#include <string>

#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {

namespace {

constexpr const char* kDebianPackage = "libxkbcommon0";

// Function is deduced from the field passed in, so the cast follows that field's declaration;
// dlsym knows no types and cannot check it.
template <typename Function>
bool Find(void* handle, const char* symbol, Function& function, const char* library) {
  function = reinterpret_cast<Function>(::dlsym(handle, symbol));
  if (function != nullptr) return true;
  NoteFailureCause(std::string(library)
                       .append(" has no ")
                       .append(symbol)
                       .append(": install the Debian package ")
                       .append(kDebianPackage));
  return false;
}

}  // namespace

XkbLibrary::~XkbLibrary() {
  if (handle != nullptr) ::dlclose(handle);
}

std::unique_ptr<XkbLibrary> LoadXkbLibrary(const char* name) {
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    NoteFailureCause(std::string("typing keys needs ")
                         .append(name)
                         .append(", which cannot be loaded (")
                         .append(why != nullptr ? why : "not found")
                         .append("): install the Debian package ")
                         .append(kDebianPackage));
    return nullptr;
  }
  auto library = std::make_unique<XkbLibrary>();
  library->handle = handle;
  XkbLibrary& x = *library;
  const bool whole = Find(handle, "xkb_context_new", x.context_new, name) &&
                     Find(handle, "xkb_context_unref", x.context_unref, name) &&
                     Find(handle, "xkb_context_set_log_fn", x.context_set_log_fn, name) &&
                     Find(handle, "xkb_keymap_new_from_names", x.keymap_new_from_names, name) &&
                     Find(handle, "xkb_keymap_unref", x.keymap_unref, name) &&
                     Find(handle, "xkb_keymap_min_keycode", x.keymap_min_keycode, name) &&
                     Find(handle, "xkb_keymap_max_keycode", x.keymap_max_keycode, name) &&
                     Find(handle, "xkb_keymap_num_layouts", x.keymap_num_layouts, name) &&
                     Find(handle, "xkb_state_new", x.state_new, name) &&
                     Find(handle, "xkb_state_unref", x.state_unref, name) &&
                     Find(handle, "xkb_state_update_key", x.state_update_key, name) &&
                     Find(handle, "xkb_state_update_mask", x.state_update_mask, name) &&
                     Find(handle, "xkb_state_serialize_mods", x.state_serialize_mods, name) &&
                     Find(handle, "xkb_state_key_get_utf32", x.state_key_get_utf32, name) &&
                     Find(handle, "xkb_state_key_get_one_sym", x.state_key_get_one_sym, name) &&
                     Find(handle, "xkb_keysym_from_name", x.keysym_from_name, name);
  if (!whole) return nullptr;
  return library;
}

}  // namespace scanpipe::host
