#include "platform/host/spool/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/host/process/retry_interrupted.h"
#include "platform/host/spool/segment_name.h"
#include "platform/host/spool/spool_record.h"

namespace scanpipe::host {

namespace {

// What Unretired reads of a segment at a time: some hundreds of records.
constexpr std::uint64_t kReadStretch = 64 * 1024;

bool IsFull(int errnoValue) { return errnoValue == ENOSPC || errnoValue == EDQUOT || errnoValue == EFBIG; }

}  // namespace

SpoolAppend Spool::Refused(int runTimeError, int errnoValue, std::string cause) const {
  SpoolAppend refused;
  refused.runTimeError = runTimeError;
  refused.errnoValue = errnoValue;
  refused.cause = std::move(cause);
  return refused;
}

SpoolAppend Spool::Append(const platform::LocalTime& completed, std::string_view field) {
  std::vector<SpoolEntry> group(1);
  group[0].completed = completed;
  group[0].field.assign(field);
  SpoolAppend appended = AppendGroup(group);
  if (appended) (void)ConfirmGroup();
  return appended;
}

SpoolAppend Spool::AppendGroup(std::vector<SpoolEntry>& entries) {
  if (!tentative_.empty()) (void)ConfirmGroup();
  std::string records;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].field.size() > kLongestSpooledField) {
      return Refused(kSpoolFull, 0,
                     std::string("spool ").append(folder_).append(": a field of ")
                         .append(std::to_string(entries[i].field.size())).append(" bytes is longer than a spool takes"));
    }
    entries[i].seq = nextSeq_ + i;
    records.append(EncodeSpoolRecord(entries[i]));
  }
  // A group stays in one segment, so that dropping it is one cut.
  if (active_.valid() && segments_.back().bytes > 0 && segments_.back().bytes + records.size() > limits_.segmentBytes) {
    active_ = SpoolDescriptor();
    (void)RemoveRetiredSegments();  // the segment just closed may be all retired already
  }
  if (bytesHeld_ + records.size() > limits_.capacityBytes) {
    return Refused(kSpoolFull, 0,
                   std::string("spool ").append(folder_).append(" is full (")
                       .append(std::to_string(limits_.capacityBytes)).append(" bytes)"));
  }
  if (!active_.valid()) {
    if (const int failed = BeginSegment()) {
      return Refused(IsFull(failed) ? kSpoolFull : kSpoolWriteFault, failed,
                     std::string("spool ").append(folder_).append(": ").append(std::strerror(failed)));
    }
  }
  // Seqs a failed append took are never given again, even though their records were cut off:
  // they may have reached the disk whole before the sync failed.
  nextSeq_ += entries.size();
  Segment& segment = segments_.back();
  int failed = WriteAllAt(active_.get(), records, static_cast<off_t>(segment.bytes));
  if (failed == 0 && ::fdatasync(active_.get()) != 0) failed = errno;
  if (failed != 0) {
    (void)::ftruncate(active_.get(), static_cast<off_t>(segment.bytes));
    return Refused(IsFull(failed) ? kSpoolFull : kSpoolWriteFault, failed,
                   std::string("spool ").append(folder_).append(": ").append(std::strerror(failed)));
  }
  groupStart_ = segment.bytes;
  segment.bytes += records.size();
  if (!entries.empty()) segment.lastSeq = entries.back().seq;
  bytesHeld_ += records.size();
  groupChecked_ = false;
  for (const SpoolEntry& entry : entries) {
    tentative_.push_back(entry.seq);
    groupChecked_ = groupChecked_ || !entry.written.path.empty();
  }
  SpoolAppend appended;
  appended.seq = entries.empty() ? 0 : entries.front().seq;
  return appended;
}

// Written, not synced: a kill leaves the write, and after a power cut the check at the open
// finds the lines in the destination again.
int Spool::ConfirmGroup() {
  if (tentative_.empty()) return 0;
  const std::uint64_t last = tentative_.back();
  pending_.insert(pending_.end(), tentative_.begin(), tentative_.end());
  tentative_.clear();
  // Records with no destination file to check are kept at the open whatever the mark says.
  return groupChecked_ ? confirmed_.Record(last) : 0;
}

int Spool::DropGroup() {
  if (tentative_.empty()) return 0;
  Segment& segment = segments_.back();
  const std::uint64_t dropped = segment.bytes - groupStart_;
  tentative_.clear();
  segment.bytes = groupStart_;
  bytesHeld_ -= dropped;
  // lastSeq may now name a seq the segment lacks: harmless, it only ever delays the removal.
  if (::ftruncate(active_.get(), static_cast<off_t>(groupStart_)) != 0) return errno;
  if (::fdatasync(active_.get()) != 0) return errno;
  return 0;
}

// A new last segment, its name durable in the folder before an entry is counted in it.
int Spool::BeginSegment() {
  Segment segment;
  segment.firstSeq = nextSeq_;
  segment.path = std::string(folder_).append("/").append(SegmentName(nextSeq_));
  SpoolDescriptor fd(RetryInterrupted(
      [&] { return ::open(segment.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); }));
  if (!fd.valid()) return errno;
  if (const int failed = SyncFolder(folder_)) {
    ::unlink(segment.path.c_str());
    return failed;
  }
  active_ = std::move(fd);
  segments_.push_back(std::move(segment));
  return 0;
}

int Spool::Retire(std::uint64_t seq) { return Retire(std::span<const std::uint64_t>(&seq, 1)); }

int Spool::Retire(std::span<const std::uint64_t> seqs) {
  bool advanced = false;
  for (const std::uint64_t seq : seqs) {
    if (pending_.empty() || seq < pending_.front()) continue;
    if (seq == pending_.front()) {
      pending_.pop_front();
      while (!pending_.empty() && retiredAhead_.erase(pending_.front()) != 0) pending_.pop_front();
      advanced = true;
      ++unsyncedRetirements_;
    } else if (std::binary_search(pending_.begin(), pending_.end(), seq)) {
      retiredAhead_.insert(seq);
    }
  }
  if (!advanced) return 0;
  const std::uint64_t through = pending_.empty() ? nextSeq_ - 1 : pending_.front() - 1;
  if (const int failed = mark_.Record(through)) return failed;
  const auto now = std::chrono::steady_clock::now();
  if (unsyncedRetirements_ >= kMostUnsyncedRetirements ||
      (unsyncedRetirements_ >= kRetirementsPerSync && now - retiredSyncedAt_ >= kRetiredSyncSpacing)) {
    if (const int failed = mark_.Sync()) return failed;
    unsyncedRetirements_ = 0;
    retiredSyncedAt_ = now;
  }
  return RemoveRetiredSegments();
}

// Every segment before the last one written to whose entries are all in the retired prefix.
int Spool::RemoveRetiredSegments() {
  const std::uint64_t through = mark_.through();
  std::size_t removable = 0;
  while (removable < segments_.size() && segments_[removable].lastSeq <= through &&
         !(active_.valid() && removable + 1 == segments_.size())) {
    ++removable;
  }
  if (removable == 0) return 0;
  // The mark on the disk first: once the segments are gone it is what keeps their seqs used.
  if (const int failed = mark_.Sync()) return failed;
  unsyncedRetirements_ = 0;
  for (std::size_t i = 0; i < removable; ++i) {
    if (::unlink(segments_[i].path.c_str()) != 0 && errno != ENOENT) {
      const int failed = errno;
      segments_.erase(segments_.begin(), segments_.begin() + static_cast<std::ptrdiff_t>(i));
      return failed;
    }
    bytesHeld_ -= segments_[i].bytes;
  }
  segments_.erase(segments_.begin(), segments_.begin() + static_cast<std::ptrdiff_t>(removable));
  return 0;
}

std::vector<SpoolEntry> Spool::Unretired(std::uint64_t after, std::size_t most) const {
  std::vector<SpoolEntry> entries;
  if (pending_.empty()) return entries;
  const std::uint64_t from = std::max(after + 1, pending_.front());
  for (const Segment& segment : segments_) {
    if (entries.size() >= most) break;
    if (segment.lastSeq < from) continue;
    // Every record before the place read last has a seq at or below its seq.
    const bool goesOn = readPlace_.segmentFirstSeq == segment.firstSeq && readPlace_.seq < from &&
                        readPlace_.offset <= segment.bytes;
    std::uint64_t at = goesOn ? readPlace_.offset : 0;
    // Read a stretch at a time, not the rest of the segment for a few entries. A record the
    // stretch cuts off is read again at the start of the next; a stretch with no whole record in
    // it is made larger.
    std::uint64_t stretch = kReadStretch;
    bool readable = true;
    // Only what this run knows to be whole: a failed append may have left bytes after it.
    while (entries.size() < most && at < segment.bytes) {
      const std::uint64_t end = std::min(segment.bytes, at + stretch);
      std::string bytes;
      if (!ReadFileFrom(segment.path, at, end, bytes)) {
        readable = false;
        break;
      }
      const SpoolRecords records = DecodeSpoolRecords(bytes);
      std::uint64_t next = at;
      for (std::size_t i = 0; i < records.entries.size() && entries.size() < most; ++i) {
        const SpoolEntry& entry = records.entries[i];
        next = at + (i + 1 < records.offsets.size() ? records.offsets[i + 1] : records.wholeLength);
        readPlace_ = {segment.firstSeq, next, entry.seq};
        if (entry.seq < from || retiredAhead_.count(entry.seq) != 0) continue;
        if (!std::binary_search(pending_.begin(), pending_.end(), entry.seq)) continue;
        entries.push_back(entry);
      }
      if (end == segment.bytes && entries.size() < most) break;  // the segment's last stretch, all read
      if (next == at) {
        stretch *= 2;
      } else {
        at = next;
      }
    }
    if (!readable) break;
  }
  return entries;
}

}  // namespace scanpipe::host
