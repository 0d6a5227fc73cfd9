#include "publishing/spool_journal.h"

#include "platform/host/process/failure_cause.h"
#include "platform/host/spool/record_checksum.h"

namespace scanpipe::publishing {

namespace {

std::string StringOf(const Text& text) { return std::string(reinterpret_cast<const char*>(text.data()), text.size()); }

}  // namespace

std::uint8_t SpoolJournal::Keep(const std::vector<JournalRecord>& group, std::optional<std::uint16_t> diskFile) {
  // The lines go at the file's end as it stands now, one after another.
  std::optional<host::DestinationLine> place;
  if (diskFile && lookup_) place = lookup_(*diskFile);
  group_.clear();
  for (const JournalRecord& record : group) {
    host::SpoolEntry entry;
    entry.completed = record.completed;
    entry.field = StringOf(record.field);
    entry.port = provenance_.port;
    entry.device = provenance_.device;
    entry.host = provenance_.host;
    if (place) {
      const std::string line = StringOf(record.line);
      entry.written = {place->path, place->offset, static_cast<std::uint32_t>(line.size()), host::RecordChecksum(line)};
      place->offset += line.size();
    }
    group_.push_back(std::move(entry));
  }
  const host::SpoolAppend appended = spool_.AppendGroup(group_);
  if (!appended) {
    group_.clear();
    host::NoteFailureCause(appended.cause);
    return static_cast<std::uint8_t>(appended.runTimeError);
  }
  return 0;
}

void SpoolJournal::Confirm() {
  // A confirmation the disk did not take is found again at the next open, by the lines.
  (void)spool_.ConfirmGroup();
  for (const host::SpoolEntry& entry : group_) {
    lastSeq_ = entry.seq;
    if (kept_) kept_(entry);
  }
  group_.clear();
}

void SpoolJournal::Drop() {
  // A cut the disk did not take leaves records whose lines the next open does not find.
  (void)spool_.DropGroup();
  group_.clear();
}

}  // namespace scanpipe::publishing
