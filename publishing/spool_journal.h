#pragma once
// The capture's records kept in a publisher's spool: appended and synced before the capture
// counts them done. A refusal is the run-time error the spool names (61 full, 57 not written),
// its cause noted for the diagnostic line.

#include <cstdint>
#include <functional>
#include <utility>

#include "platform/host/spool/spool.h"
#include "wedge/capture_journal.h"

namespace scanpipe::publishing {

class SpoolJournal final : public CaptureJournal {
 public:
  using KeptCall = std::function<void(const host::SpoolEntry&)>;
  // `kept`, when given, is told each entry once it is in the spool: a publisher's cue.
  explicit SpoolJournal(host::Spool& spool, KeptCall kept = {}) : spool_(spool), kept_(std::move(kept)) {}
  std::uint8_t Keep(const Text& field, const platform::LocalTime& completed) override;
  std::uint64_t lastSeq() const { return lastSeq_; }

 private:
  host::Spool& spool_;
  KeptCall kept_;
  std::uint64_t lastSeq_ = 0;
};

}  // namespace scanpipe::publishing
