#include "platform/host/keys/key_back_ends.h"
#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {

std::unique_ptr<KeyBackEnd> OpenX11Keys(const KeyTypingSettings&) {
  NoteFailureCause("typing through X11 is not in this build");
  return nullptr;
}

}  // namespace scanpipe::host
