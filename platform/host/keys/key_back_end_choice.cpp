#include "platform/host/keys/key_back_end_choice.h"

#include <stdlib.h>

#include <string>

#include "platform/host/keys/key_back_ends.h"
#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {

namespace {

bool Set(const char* name) {
  const char* value = ::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

KeySession SessionOfEnvironment() { return {Set("WAYLAND_DISPLAY"), Set("DISPLAY")}; }

KeyBackEndOpeners RealKeyBackEnds() { return {OpenWaylandKeys, OpenX11Keys, OpenUinputKeys}; }

std::unique_ptr<KeyBackEnd> OpenKeyBackEnd(KeyBackEndKind kind, const KeyTypingSettings& settings,
                                           const KeyboardLayoutName& layout, KeySession session,
                                           const KeyBackEndOpeners& openers) {
  bool offered = true;
  switch (kind) {
    case KeyBackEndKind::kWayland: return openers.wayland(settings, offered);
    case KeyBackEndKind::kX11: return openers.x11(settings);
    case KeyBackEndKind::kUinput: return openers.uinput(settings, layout);
    case KeyBackEndKind::kAuto: break;
  }
  if (session.wayland) {
    if (auto keys = openers.wayland(settings, offered)) return keys;
    // A compositor that could not be reached is the fault to report; one that answered without
    // a virtual keyboard leaves the keys to the kernel.
    if (offered) return nullptr;
    const std::string why = FailureCause().value_or("the compositor offers no virtual keyboard");
    if (auto keys = openers.uinput(settings, layout)) {
      ClearFailureCause();
      return keys;
    }
    NoteFailureCause("no way to type in this Wayland session: " + why + "; and " +
                     FailureCause().value_or("uinput cannot be used"));
    return nullptr;
  }
  if (session.x11) return openers.x11(settings);
  return openers.uinput(settings, layout);
}

}  // namespace scanpipe::host
