#pragma once
// Where each record of a capture goes once it is durable at the destination: a publisher's
// spool. The capture counts a record done only once it is kept there too; how it is kept, and
// the words of a refusal, are the caller's.

#include <cstdint>

#include "core/text.h"
#include "platform/dos.h"

namespace scanpipe {

class CaptureJournal {
 public:
  virtual ~CaptureJournal() = default;
  // The field as the device completed it at `completed` (no timestamp, no line end). 0 once it
  // is kept durably; else the run-time error that refuses it, which ends the capture.
  virtual std::uint8_t Keep(const Text& field, const platform::LocalTime& completed) = 0;
};

}  // namespace scanpipe
