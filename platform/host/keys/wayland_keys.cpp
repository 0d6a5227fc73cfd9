#include "platform/host/keys/key_back_ends.h"
#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {

std::unique_ptr<KeyBackEnd> OpenWaylandKeys(const KeyTypingSettings&, bool& offered) {
  offered = false;
  NoteFailureCause("typing through Wayland is not in this build");
  return nullptr;
}

}  // namespace scanpipe::host
