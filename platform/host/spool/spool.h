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
// most the retirements since the mark was last synced: fewer than kRetirementsPerSync, or those
// of the last kRetiredSyncSpacing, and never kMostUnsyncedRetirements (each only sent again). An entry retired ahead of an older one that is
// not counts as retired in this run only: after a restart it is given again.
//
// A capture's records come in groups (those the device sent together), and a group and the
// destination file must never part, whatever instant a kill comes at: the group is appended with
// one fdatasync as tentative, each record saying where its line will stand in the destination;
// the caller then writes and commits the destination and confirms the group, which makes its
// entries unretired (to be sent) and moves the mark "confirmed". Opening the spool checks the
// tentative records after that mark against the destination: a record whose line is there is
// kept, the first whose line is not ends the spool (it was never written, nor sent).
// docs/spool.md tells the whole of it.
//
// The folder holds "lock", "id", "retired", "confirmed" and the segments,
// "<first seq, 20 digits>.seg".

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/host/spool/retired_mark.h"
#include "platform/host/spool/spool_entry.h"
#include "platform/host/spool/spool_files.h"

namespace scanpipe::host {

inline constexpr unsigned kRetirementsPerSync = 64;
// A burst's retirements share a sync: at most one every kRetiredSyncSpacing, unless as many as
// kMostUnsyncedRetirements wait for it.
inline constexpr std::chrono::milliseconds kRetiredSyncSpacing{100};
inline constexpr unsigned kMostUnsyncedRetirements = 4096;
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

// A spool folder another user owns or may write, or that holds what no spool of ours holds.
inline constexpr int kSpoolNotOurs = 75;

struct SpoolOpen {
  std::unique_ptr<Spool> spool;  // none when refused
  int runTimeError = 0;          // kSpoolNotOurs; 0 for a refusal told by errnoValue
  int errnoValue = 0;            // EWOULDBLOCK: another run holds the spool; ENOENT: none there
  std::string cause;             // the refusal as the diagnostic line says it
};

class Spool {
 public:
  // The folder is made (0700, with its parents) when it does not exist and `make` allows.
  static SpoolOpen Open(const std::string& folder, SpoolLimits limits = {}, bool make = true);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  const std::string& folder() const { return folder_; }
  const std::string& id() const { return id_; }

  // One entry, appended and confirmed at once: for what has no destination file to check.
  SpoolAppend Append(const platform::LocalTime& completed, std::string_view field);
  // The records that came together, their seqs given here, written in one write and one
  // fdatasync, tentative until ConfirmGroup. A group not confirmed or dropped yet is confirmed
  // first.
  SpoolAppend AppendGroup(std::vector<SpoolEntry>& entries);
  // The last group's destination writes are durable: its entries are given by Unretired from now.
  int ConfirmGroup();
  // The last group's destination writes failed: its records are taken out again.
  int DropGroup();
  // What opening found damaged: one line each, naming the segment, the offset and the seq.
  const std::vector<std::string>& damage() const { return damage_; }
  // Retires the entry `seq`; one already retired or never appended is no change. The errno of
  // a failure to record it, when the entry will be given again after a restart.
  int Retire(std::uint64_t seq);
  // The acknowledgements that came together: one write of the mark for all of them.
  int Retire(std::span<const std::uint64_t> seqs);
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
  int CheckTentativeTail();
  int RemoveRetiredSegments();
  SpoolAppend Refused(int runTimeError, int errnoValue, std::string cause) const;

  std::string folder_;
  SpoolLimits limits_;
  SpoolDescriptor lock_;
  std::string id_;
  RetiredMark mark_;
  RetiredMark confirmed_;  // every seq up to it had its destination line durable
  unsigned unsyncedRetirements_ = 0;
  std::chrono::steady_clock::time_point retiredSyncedAt_{};
  std::vector<Segment> segments_;
  SpoolDescriptor active_;  // the last segment, while entries go on being appended to it
  std::uint64_t bytesHeld_ = 0;
  std::uint64_t nextSeq_ = 1;
  std::deque<std::uint64_t> pending_;     // every entry not in the retired prefix, in order
  std::set<std::uint64_t> retiredAhead_;  // of those, the ones retired out of turn
  std::vector<std::uint64_t> tentative_;  // the last group's seqs, until confirmed or dropped
  std::uint64_t groupStart_ = 0;           // where the last group begins in its segment
  bool groupChecked_ = false;              // of it, some are to be checked against a destination
  std::vector<std::string> damage_;
  struct Unchecked {  // a record after the confirmed mark, found at the open
    std::uint64_t seq = 0;
    std::size_t segment = 0;  // its index in segments_
    std::size_t offset = 0;   // where its record begins there
    DestinationLine written;
  };
  std::vector<Unchecked> unchecked_;
  // Where the last Unretired stopped in its segment, so that the next one, going on from there,
  // reads only what follows rather than the whole segment again.
  struct ReadPlace {
    std::uint64_t segmentFirstSeq = 0;  // 0: none
    std::uint64_t offset = 0;           // the next record after `seq` begins there
    std::uint64_t seq = 0;
  };
  mutable ReadPlace readPlace_;
};

}  // namespace scanpipe::host
