#pragma once
// How far the spool's acknowledged prefix reaches: every seq up to `through` is retired. Kept in
// the file "retired" in two checksummed slots written in turn, so that a write a crash or a power
// loss cut short leaves the slot before it to read. The sequence numbers go on from it when every
// segment has been removed, so that none is used twice.

#include <cstdint>
#include <string>

#include "platform/host/spool/spool_files.h"

namespace scanpipe::host {

class RetiredMark {
 public:
  // The mark of `folder` in the file `name`, made (as 0) when the folder has none; the errno of
  // a failure.
  int Open(const std::string& folder, const char* name = "retired");
  std::uint64_t through() const { return through_; }
  // Written at once (a crash of the program loses nothing), on the disk only at the next Sync.
  int Record(std::uint64_t through);
  int Sync();
  bool synced() const { return synced_; }

 private:
  SpoolDescriptor fd_;
  std::uint64_t through_ = 0;
  unsigned nextSlot_ = 0;
  bool synced_ = true;
};

}  // namespace scanpipe::host
