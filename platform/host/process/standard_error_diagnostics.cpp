#include "platform/host/process/standard_error_diagnostics.h"

#include <unistd.h>

#include <span>
#include <string>

#include "platform/host/process/failure_cause.h"
#include "platform/host/process/journal_priority.h"
#include "platform/host/process/pending_output.h"
#include "platform/host/process/waiting_write.h"

namespace scanpipe::host {

void StandardErrorDiagnostics::Say(std::string_view line) {
  // The screen's gathered text first: standard error may be where it goes too.
  ShowPendingOutput();
  // A line may name what a device or a user gave (a field, a file name): its control characters
  // are shown escaped, never sent to the terminal to act on.
  const std::string text = std::string(PriorityPrefix(Priority::kWarning)) + "scanpipe: " + EscapedControls(std::string(line)) + "\n";
  WriteWaiting(STDERR_FILENO, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace scanpipe::host
