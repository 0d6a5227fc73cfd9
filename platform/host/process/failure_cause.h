#pragma once
// What the host knows about why a request failed, kept for the diagnostic line written to standard
// error after a run-time error. The run time sees only the error number; the host saw the device,
// the file and the errno behind it.

#include <optional>
#include <string>

namespace scanpipe::host {

// `subject` names what failed as a user knows it ("COM1 is /dev/ttyUSB0", "SCAN.TXT"); the errno's
// text follows it. A later note replaces an earlier one: the last failure is the one reported.
void NoteFailureCause(const std::string& subject, int errnoValue);
// A cause with no errno behind it ("COM1 is not mapped").
void NoteFailureCause(const std::string& text);
// Forgets the note, once what it explained has been handled without a run-time error.
void ClearFailureCause();
// The note as one line without its end ("COM1 is /nonexistent: No such file or directory"). A
// name's control characters (C0, DEL, C1) are shown as `\x1b`, so that a name cannot move the
// cursor, ring the bell or retitle the terminal the line goes to.
std::optional<std::string> FailureCause();

// `text` with its control characters shown as FailureCause shows them, for any other line that
// names what a user gave.
std::string EscapedControls(const std::string& text);

}  // namespace scanpipe::host
