#include "platform/host/machine/host_keystrokes.h"

#include <string>
#include <string_view>

#include "platform/host/process/failure_cause.h"
#include "platform/host/process/standard_error_diagnostics.h"

namespace scanpipe::host {

HostKeystrokes::HostKeystrokes(HostCpu& cpu, KeystrokeSettings settings, KeyBackEndOpeners openers)
    : cpu_(cpu), settings_(std::move(settings)), openers_(std::move(openers)) {}

std::uint8_t HostKeystrokes::Open() {
  const KeyboardLayoutName layout = settings_.layout.value_or(SystemKeyboardLayout());
  backEnd_ = OpenKeyBackEnd(settings_.kind, settings_.typing, layout, SessionOfEnvironment(), openers_);
  if (!backEnd_) return platform::keystroke_error::kNoKeyboard;
  cpu_.AddPollSource(*backEnd_);
  return 0;
}

std::uint8_t HostKeystrokes::TypeField(std::span<const std::uint8_t> field) {
  if (!backEnd_) return platform::keystroke_error::kNotOpen;
  const std::string_view bytes(reinterpret_cast<const char*>(field.data()), field.size());
  switch (backEnd_->TypeField(bytes)) {
    case KeyBackEnd::Typed::kWhole: return 0;
    // A character the layout has no key for: the field is refused before its first key.
    case KeyBackEnd::Typed::kRefused: return platform::keystroke_error::kUntypable;
    case KeyBackEnd::Typed::kFailed: return platform::keystroke_error::kWriteFailed;
    // The run ends with the stop; what the window got of the field is said, as it is not whole.
    case KeyBackEnd::Typed::kStopped: {
      const KeyBackEnd::Progress& at = backEnd_->stoppedAt();
      StandardErrorDiagnostics().Say("the stop came while a field was typed: " + std::to_string(at.typed) + " of its " +
                                     std::to_string(at.characters) + " characters were typed, the rest was not");
      return 0;
    }
  }
  return platform::keystroke_error::kWriteFailed;
}

// Taken, so that a run that goes on does not report it again at its end.
std::string HostKeystrokes::RefusalCause() {
  std::string cause = FailureCause().value_or("");
  ClearFailureCause();
  return cause;
}

void HostKeystrokes::Close() {
  if (!backEnd_) return;
  cpu_.RemovePollSource(*backEnd_);
  backEnd_.reset();
}

}  // namespace scanpipe::host
