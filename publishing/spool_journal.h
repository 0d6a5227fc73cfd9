#pragma once
// The capture's records kept in a publisher's spool: each group appended with one sync as
// tentative, with where each line goes in the destination file, before the destination has it;
// confirmed once the destination committed it, and only then handed to the publisher. A refusal
// is the run-time error the spool names (61 full, 57 not written), its cause noted for the
// diagnostic line.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/spool/spool.h"
#include "wedge/capture_journal.h"

namespace scanpipe::publishing {

// Where each field came from, written into its record.
struct FieldProvenance {
  std::string port;    // "COM1"
  std::string device;  // the path or URL the port is mapped to
  std::string host;    // the machine's name
};

class SpoolJournal final : public CaptureJournal {
 public:
  using KeptCall = std::function<void(const host::SpoolEntry&)>;
  // A destination handle's file: its path, and its size now as the offset; none for no file.
  using DiskFileLookup = std::function<std::optional<host::DestinationLine>(std::uint16_t handle)>;
  // `kept`, when given, is told each entry once it is confirmed: a publisher's cue.
  SpoolJournal(host::Spool& spool, FieldProvenance provenance, KeptCall kept = {})
      : spool_(spool), provenance_(std::move(provenance)), kept_(std::move(kept)) {}
  void SetDiskFileLookup(DiskFileLookup lookup) { lookup_ = std::move(lookup); }

  std::uint8_t Keep(const std::vector<JournalRecord>& group, std::optional<std::uint16_t> diskFile) override;
  void Confirm() override;
  void Drop() override;
  std::uint64_t lastSeq() const { return lastSeq_; }

 private:
  host::Spool& spool_;
  FieldProvenance provenance_;
  KeptCall kept_;
  DiskFileLookup lookup_;
  std::vector<host::SpoolEntry> group_;  // kept, not yet confirmed
  std::uint64_t lastSeq_ = 0;
};

}  // namespace scanpipe::publishing
