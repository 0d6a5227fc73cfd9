#include "publishing/spool_journal.h"

#include <string_view>

#include "platform/host/process/failure_cause.h"

namespace scanpipe::publishing {

std::uint8_t SpoolJournal::Keep(const Text& field, const platform::LocalTime& completed) {
  const host::SpoolAppend appended =
      spool_.Append(completed, std::string_view(reinterpret_cast<const char*>(field.data()), field.size()));
  if (!appended) {
    host::NoteFailureCause(appended.cause);
    return static_cast<std::uint8_t>(appended.runTimeError);
  }
  lastSeq_ = appended.seq;
  if (kept_) kept_(host::SpoolEntry{appended.seq, completed, std::string(reinterpret_cast<const char*>(field.data()), field.size())});
  return 0;
}

}  // namespace scanpipe::publishing
