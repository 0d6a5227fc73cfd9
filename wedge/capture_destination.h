#pragma once
// The capture's destination over a long run: opened before the first field and kept as it was
// until the first record, each record written whole and made durable, records that came
// together committed together, and a file that was removed meanwhile made again by its name
// rather than written into nowhere. The keyboard of a machine that types keys takes each record
// as it comes, typed, with nothing to commit.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/text.h"
#include "wedge/capture_program.h"
#include "wedge/typed_destination.h"

namespace scanpipe {

struct RunTime;

class CaptureDestination {
 public:
  CaptureDestination(const Text& name, const CaptureSettings& settings, std::uint16_t fileNumber)
      : name_(name), settings_(settings), fileNumber_(fileNumber) {}

  void Open(RunTime& runTime);
  // Made ready for the next record: opened again after a hang-up, emptied by the first (unless
  // appending), an earlier run's part line ended. Write does it for each record.
  void Prepare(RunTime& runTime);
  // As Prepare, for a group a journal has kept with the places of its lines: until its commit,
  // its records go to the file it was kept for, whatever hang-up comes meanwhile.
  void PrepareGroup(RunTime& runTime);
  // The record, written whole. False for a record the keyboard refused (nothing of it typed, a
  // line says so): the capture goes on.
  bool Write(RunTime& runTime, const Text& record);
  // Whether records are typed as keys rather than written to a file or device.
  bool Typed() const { return keys_.has_value(); }
  // The DOS handle when the destination is a disk file.
  std::optional<std::uint16_t> DiskFile(RunTime& runTime) const;
  // What was written since the last commit made durable at once, with one commit for all.
  void Commit(RunTime& runTime);
  void Close(RunTime& runTime);

 private:
  void StartAppending(RunTime& runTime);
  void WriteRecord(RunTime& runTime, const Text& record);

  const Text& name_;
  const CaptureSettings& settings_;
  std::uint16_t fileNumber_;
  bool started_ = false;  // a record was written
  bool prepared_ = false;  // for the group being written
  // Written since the last commit: written again should the file turn out to be removed.
  std::vector<Text> uncommitted_;
  std::optional<TypedDestination> keys_;
};

}  // namespace scanpipe
