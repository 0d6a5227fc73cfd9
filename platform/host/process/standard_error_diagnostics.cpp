#include "platform/host/process/standard_error_diagnostics.h"

#include <unistd.h>

#include <span>
#include <string>

#include "platform/host/process/journal_priority.h"
#include "platform/host/process/pending_output.h"
#include "platform/host/process/waiting_write.h"

namespace scanpipe::host {

void StandardErrorDiagnostics::Say(std::string_view line) {
  // The screen's gathered text first: standard error may be where it goes too.
  ShowPendingOutput();
  const std::string text = std::string(PriorityPrefix(Priority::kWarning)) + "scanpipe: " + std::string(line) + "\n";
  WriteWaiting(STDERR_FILENO, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace scanpipe::host
