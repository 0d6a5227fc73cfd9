// The open's check of the records a kill may have parted from the destination: those after the
// confirmed mark were made durable before their lines were written to the destination file, so
// each is kept only when its line stands in the file where the record says, byte for byte. The
// first that is missing was never written there, and neither was any after it: they were never
// sent either (the publisher is given a group once it is confirmed), so they are cut off, and
// their seqs are free for the next records.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "platform/host/process/retry_interrupted.h"
#include "platform/host/spool/record_checksum.h"
#include "platform/host/spool/segment_name.h"
#include "platform/host/spool/spool.h"

namespace scanpipe::host {

namespace {

// Another user's link or a FIFO at the destination's name is no proof of a line: not followed,
// not waited on.
bool LineStands(const DestinationLine& line, std::map<std::string, SpoolDescriptor>& files) {
  auto [at, fresh] = files.try_emplace(line.path);
  if (fresh) {
    at->second = SpoolDescriptor(RetryInterrupted(
        [&] { return ::open(line.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
    struct stat status {};
    if (at->second.valid() && (::fstat(at->second.get(), &status) != 0 || !S_ISREG(status.st_mode))) {
      at->second = SpoolDescriptor();
    }
  }
  if (!at->second.valid()) return false;
  std::string bytes(line.length, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(at->second.get(), bytes.data() + got, bytes.size() - got,
                              static_cast<off_t>(line.offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return RecordChecksum(bytes) == line.checksum;
}

}  // namespace

int Spool::CheckTentativeTail() {
  if (unchecked_.empty()) return 0;
  std::map<std::string, SpoolDescriptor> files;
  std::uint64_t kept = confirmed_.through();
  for (const Unchecked& record : unchecked_) {
    if (LineStands(record.written, files)) {
      pending_.push_back(record.seq);
      kept = record.seq;
      continue;
    }
    // The cut: durable before the folder loses the segments after it.
    Segment& cut = segments_[record.segment];
    SpoolDescriptor fd(RetryInterrupted([&] { return ::open(cut.path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!fd.valid()) return errno;
    if (::ftruncate(fd.get(), static_cast<off_t>(record.offset)) != 0) return errno;
    if (::fdatasync(fd.get()) != 0) return errno;
    bytesHeld_ -= cut.bytes - record.offset;
    cut.bytes = record.offset;
    cut.lastSeq = record.offset == 0 ? 0 : record.seq - 1;
    for (std::size_t later = record.segment + 1; later < segments_.size(); ++later) {
      if (::unlink(segments_[later].path.c_str()) != 0 && errno != ENOENT) return errno;
      bytesHeld_ -= segments_[later].bytes;
    }
    if (record.segment + 1 < segments_.size()) {
      segments_.resize(record.segment + 1);
      if (const int failed = SyncFolder(folder_)) return failed;
    }
    active_ = std::move(fd);
    nextSeq_ = record.seq;
    break;
  }
  unchecked_.clear();
  if (const int failed = confirmed_.Record(kept)) return failed;
  return confirmed_.Sync();
}

}  // namespace scanpipe::host
