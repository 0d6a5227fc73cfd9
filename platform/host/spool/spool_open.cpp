// Opening a spool: the lock before anything else is read or made, then the id, the retired
// mark and the segments, each read up to its first torn record.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/process/retry_interrupted.h"
#include "platform/host/spool/segment_name.h"
#include "platform/host/spool/spool.h"
#include "platform/host/spool/spool_id.h"
#include "platform/host/spool/spool_lock.h"
#include "platform/host/spool/spool_owner.h"
#include "platform/host/spool/spool_record.h"

namespace scanpipe::host {

namespace {

std::string Failure(const std::string& folder, int errnoValue) {
  return std::string("spool ").append(folder).append(": ").append(std::strerror(errnoValue));
}

}  // namespace

Spool::Spool(std::string folder, SpoolLimits limits) : folder_(std::move(folder)), limits_(limits) {
  limits_.segmentBytes = std::max<std::uint64_t>(1, std::min(limits_.segmentBytes, limits_.capacityBytes / 4));
}

Spool::~Spool() {
  (void)mark_.Sync();
  (void)confirmed_.Sync();
}

SpoolOpen Spool::Open(const std::string& folder, SpoolLimits limits, bool make) {
  SpoolOpen open;
  struct stat status {};
  if (!make && ::stat(folder.c_str(), &status) != 0 && errno == ENOENT) {
    open.errnoValue = ENOENT;
    open.cause = std::string("spool ").append(folder).append(" does not exist: nothing to send");
    return open;
  }
  if (const int failed = MakeFolders(folder, 0700)) {
    open.errnoValue = failed;
    open.cause = Failure(folder, failed);
    return open;
  }
  // Before the lock, which is a file in it too.
  if (const std::string foreign = ForeignSpoolCause(folder); !foreign.empty()) {
    open.runTimeError = kSpoolNotOurs;
    open.cause = std::string("spool ").append(folder).append(": ").append(foreign);
    return open;
  }
  SpoolLock lock = TakeSpoolLock(folder);
  if (!lock.fd.valid()) {
    open.errnoValue = lock.errnoValue;
    if (lock.errnoValue == EWOULDBLOCK) {
      open.cause = std::string("spool ").append(folder).append(" is in use by another run");
      if (lock.holder > 0) open.cause.append(" (PID ").append(std::to_string(lock.holder)).append(")");
    } else {
      open.cause = Failure(folder, lock.errnoValue);
    }
    return open;
  }
  std::unique_ptr<Spool> spool(new Spool(folder, limits));
  spool->lock_ = std::move(lock.fd);
  const SpoolIdOutcome id = ReadOrMakeSpoolId(folder);
  if (id.id.empty()) {
    open.errnoValue = id.errnoValue;
    open.cause = id.errnoValue == EINVAL
                     ? std::string("spool ").append(folder).append(": its file id holds no spool id")
                     : Failure(folder, id.errnoValue);
    return open;
  }
  spool->id_ = id.id;
  if (const int failed = spool->mark_.Open(folder)) {
    open.errnoValue = failed;
    open.cause = Failure(folder, failed);
    return open;
  }
  if (const int failed = spool->confirmed_.Open(folder, "confirmed")) {
    open.errnoValue = failed;
    open.cause = Failure(folder, failed);
    return open;
  }
  if (const int failed = spool->Load()) {
    open.errnoValue = failed;
    open.cause = Failure(folder, failed);
    return open;
  }
  open.spool = std::move(spool);
  return open;
}

// The segments in order of their names; the entries above the retired prefix become pending,
// those after the confirmed mark once their lines are found in the destination.
int Spool::Load() {
  DIR* listing = ::opendir(folder_.c_str());
  if (listing == nullptr) return errno;
  std::vector<std::uint64_t> firsts;
  while (const dirent* entry = ::readdir(listing)) {
    if (const std::uint64_t seq = SegmentSeq(entry->d_name)) firsts.push_back(seq);
  }
  ::closedir(listing);
  std::sort(firsts.begin(), firsts.end());

  const std::uint64_t through = mark_.through();
  std::uint64_t lastSeq = through;
  for (std::size_t i = 0; i < firsts.size(); ++i) {
    Segment segment;
    segment.firstSeq = firsts[i];
    segment.path = std::string(folder_).append("/").append(SegmentName(firsts[i]));
    std::string bytes;
    if (!ReadWholeFile(segment.path, bytes)) return errno;
    const SpoolRecords records = DecodeSpoolRecords(bytes);
    const bool last = i + 1 == firsts.size();
    // Only the last segment can end in a torn record; damage inside another still takes its room.
    segment.bytes = last ? records.wholeLength : bytes.size();
    for (const DamagedRecord& damaged : records.damaged) {
      damage_.push_back(std::string("spool ").append(folder_).append(": the record at offset ")
                            .append(std::to_string(damaged.offset)).append(" of ").append(SegmentName(firsts[i]))
                            .append(" (seq ").append(damaged.seq == 0 ? std::string("unreadable") : std::to_string(damaged.seq))
                            .append(") is damaged: skipped, the records after it kept"));
    }
    for (std::size_t r = 0; r < records.entries.size(); ++r) {
      const SpoolEntry& entry = records.entries[r];
      if (entry.seq <= lastSeq && entry.seq > through) continue;  // out of order: damage, not an entry
      segment.lastSeq = entry.seq;
      lastSeq = std::max(lastSeq, entry.seq);
      if (entry.seq <= through) continue;
      if (entry.seq <= confirmed_.through() || entry.written.path.empty()) {
        pending_.push_back(entry.seq);
      } else {
        unchecked_.push_back({entry.seq, i, records.offsets[r], entry.written});
      }
    }
    if (last) {
      // A record a crash cut short is cut off here: the next one is written where it began, and
      // what remained of it after a shorter one would be read from a place inside its field.
      active_ = SpoolDescriptor(RetryInterrupted([&] { return ::open(segment.path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
      if (!active_.valid()) return errno;
      if (bytes.size() > segment.bytes) {
        if (::ftruncate(active_.get(), static_cast<off_t>(segment.bytes)) != 0) return errno;
        if (::fsync(active_.get()) != 0) return errno;
      }
    }
    bytesHeld_ += segment.bytes;
    segments_.push_back(std::move(segment));
  }
  nextSeq_ = lastSeq + 1;
  if (const int failed = CheckTentativeTail()) return failed;
  return RemoveRetiredSegments();
}

}  // namespace scanpipe::host
