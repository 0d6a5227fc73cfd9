#pragma once
// The local spool of fields on their way to a broker: a folder of segment files to which each
// field is appended and synced before Append returns, so that a field the caller counts as done
// survives a crash (SIGKILL) or a power loss. An entry stays until Retire(seq) (its
// acknowledgement); what is not retired is given again, in order, by Unretired: after a
// reconnect, and to the next run on the same folder. One run holds a spool at a time.
//
// Compaction: a new segment is begun when the current one would pass `segmentBytes`; a segment
// is removed once it and every entry before it are retired. The retired prefix is kept in the
// folder; after a crash of the program nothing retired is given again, after a power loss at
// most the last kRetirementsPerSync retirements. An entry retired ahead of an older one that is
// not counts as retired in this run only: after a restart it is given again.
//
// The folder holds "lock", "id", "retired" and the segments, "<first seq, 20 digits>.seg".

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/host/spool/retired_mark.h"
#include "platform/host/spool/spool_entry.h"
#include "platform/host/spool/spool_files.h"

namespace scanpipe::host {

inline constexpr unsigned kRetirementsPerSync = 64;
// The run-time errors a file gives for the same failures: disk full, device I/O error.
inline constexpr int kSpoolFull = 61;
inline constexpr int kSpoolWriteFault = 57;

struct SpoolLimits {
  std::uint64_t capacityBytes = std::uint64_t{64} << 20;  // all segments together, retired entries included
  std::uint64_t segmentBytes = std::uint64_t{1} << 20;    // at most a quarter of the capacity is used
};

struct [[nodiscard]] SpoolAppend {
  std::uint64_t seq = 0;       // the field's sequence number, when it is in the spool
  int runTimeError = 0;        // 61: the spool or its disk is full; 57: it could not be written
  int errnoValue = 0;          // the host's errno behind a refusal; 0 for the spool's own bound
  std::string cause;           // the refusal as the diagnostic line says it
  explicit operator bool() const { return runTimeError == 0; }
};

class Spool;

struct SpoolOpen {
  std::unique_ptr<Spool> spool;  // none when refused
  int errnoValue = 0;            // EWOULDBLOCK: another run holds the spool
  std::string cause;             // the refusal as the diagnostic line says it
};

class Spool {
 public:
  // The folder is made (0700, with its parents) when it does not exist.
  static SpoolOpen Open(const std::string& folder, SpoolLimits limits = {});
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  const std::string& folder() const { return folder_; }
  const std::string& id() const { return id_; }

  SpoolAppend Append(const platform::LocalTime& completed, std::string_view field);
  // Retires the entry `seq`; one already retired or never appended is no change. The errno of
  // a failure to record it, when the entry will be given again after a restart.
  int Retire(std::uint64_t seq);
  // Up to `most` entries not retired with a seq above `after`, in order (after = 0: from the
  // oldest). Reading stops at a segment that cannot be read.
  std::vector<SpoolEntry> Unretired(std::uint64_t after, std::size_t most) const;
  std::size_t unretiredCount() const { return pending_.size() - retiredAhead_.size(); }
  std::uint64_t bytesHeld() const { return bytesHeld_; }

 private:
  struct Segment {
    std::uint64_t firstSeq = 0;  // from its name
    std::uint64_t lastSeq = 0;   // 0 while it holds no entry
    std::uint64_t bytes = 0;     // the whole records in it
    std::string path;
  };

  Spool(std::string folder, SpoolLimits limits);
  int Load();
  int BeginSegment();
  int RemoveRetiredSegments();
  SpoolAppend Refused(int runTimeError, int errnoValue, std::string cause) const;

  std::string folder_;
  SpoolLimits limits_;
  SpoolDescriptor lock_;
  std::string id_;
  RetiredMark mark_;
  unsigned unsyncedRetirements_ = 0;
  std::vector<Segment> segments_;
  SpoolDescriptor active_;  // the last segment, while entries go on being appended to it
  std::uint64_t bytesHeld_ = 0;
  std::uint64_t nextSeq_ = 1;
  std::deque<std::uint64_t> pending_;     // every entry not in the retired prefix, in order
  std::set<std::uint64_t> retiredAhead_;  // of those, the ones retired out of turn
};

}  // namespace scanpipe::host
