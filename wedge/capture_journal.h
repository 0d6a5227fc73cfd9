#pragma once
// Where each group of a capture's records is kept beside the destination: a publisher's spool.
// The two must never part, whatever instant a kill comes at, so the group is kept first (as
// tentative, saying which destination file its lines go to), then written to the destination
// and committed there, then confirmed; a group the destination refused is dropped. How it is
// kept, and the words of a refusal, are the caller's.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/text.h"
#include "platform/dos.h"

namespace scanpipe {

struct JournalRecord {
  Text field;  // as the device completed it: no timestamp, no line end
  platform::LocalTime completed;
  Text line;   // the bytes the destination is given for it, its line end included
};

class CaptureJournal {
 public:
  virtual ~CaptureJournal() = default;
  // `diskFile`: the DOS handle of the destination when it is a disk file, whose end the lines
  // will be written at. 0 once the group is kept durably; else the run-time error that refuses
  // it, which ends the capture.
  virtual std::uint8_t Keep(const std::vector<JournalRecord>& group, std::optional<std::uint16_t> diskFile) = 0;
  // The destination has the group durably.
  virtual void Confirm() = 0;
  // The destination refused the group: nothing of it stays kept.
  virtual void Drop() = 0;
};

}  // namespace scanpipe
