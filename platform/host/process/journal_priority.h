#pragma once
// Under journald (JOURNAL_STREAM names the stream standard error is), a diagnostic line begins
// with its syslog priority, "<3>" for an error, so that `journalctl -p warning` finds it; the
// journal takes the prefix off. Anywhere else the prefix is empty.

#include <string_view>

namespace scanpipe::host {

enum class Priority { kError = 3, kWarning = 4, kInfo = 6 };

// Looked up once per process: the stream standard error is does not change during a run.
std::string_view PriorityPrefix(Priority priority);

}  // namespace scanpipe::host
