#include "platform/host/process/failure_cause.h"

#include <cstring>

namespace scanpipe::host {

namespace {
std::optional<std::string>& Note() {
  static std::optional<std::string> note;
  return note;
}
}  // namespace

void NoteFailureCause(const std::string& subject, int errnoValue) {
  Note() = subject + ": " + std::strerror(errnoValue);
}

void NoteFailureCause(const std::string& text) { Note() = text; }

void ClearFailureCause() { Note().reset(); }

std::optional<std::string> FailureCause() { return Note(); }

}  // namespace scanpipe::host
