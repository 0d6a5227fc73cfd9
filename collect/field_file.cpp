#include "collect/field_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "collect/field_id.h"
#include "platform/host/files/link_owners.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/process/retry_interrupted.h"

namespace scanpipe::host {

namespace {

std::string Cause(const std::string& path, const char* what, int error) {
  return EscapedControls(path) + ": " + what + ": " + std::strerror(error);
}

// A new file's name is durable only once its folder is.
bool SyncFolder(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return false;
  const bool synced = RetryInterrupted([&] { return ::fsync(descriptor); }) == 0;
  ::close(descriptor);
  return synced;
}

}  // namespace

FieldFile::FieldFile(std::string path, int descriptor, off_t size)
    : path_(std::move(path)), descriptor_(descriptor), size_(size) {}

FieldFile::~FieldFile() {
  if (!stream_) ::close(descriptor_);
}

std::unique_ptr<FieldFile> FieldFile::Open(const std::string& path, std::string& cause, std::string& notice) {
  // "-": standard output, for a pipe into another program. Nothing is read back, so only this
  // run's ids are known, and a pipe cannot be synced: the reader has each round before its PUBACKs.
  if (path == "-") {
    std::unique_ptr<FieldFile> out(new FieldFile(path, STDOUT_FILENO, 0));
    out->stream_ = true;
    return out;
  }
  // Root passes every permission check: a link another user planted at FILE's name would lead
  // its writes anywhere. A link is followed only when this user or the folder's owner made it.
  struct stat entry {};
  const bool existed = RetryInterrupted([&] { return ::lstat(path.c_str(), &entry); }) == 0;
  int how = O_RDWR | O_CLOEXEC;
  if (!existed) {
    how |= O_CREAT | O_EXCL;
  } else if (S_ISLNK(entry.st_mode)) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) parent = ".";
    struct stat folder {};
    if (::stat(parent.c_str(), &folder) != 0 || !MayFollowLink(entry, folder)) {
      cause = EscapedControls(path) + ": a link made by neither this user nor the folder's owner; not followed";
      return nullptr;
    }
    how |= O_CREAT;  // a link of one's own may lead to a file yet to be made
  } else {
    how |= O_NOFOLLOW;
  }
  // The fields are the site's data: a new FILE is the collector's user's alone.
  const int descriptor = RetryInterrupted([&] { return ::open(path.c_str(), how, 0600); });
  if (descriptor < 0) {
    const int error = errno;
    // Made, or made a link, between the look and the open: not the file that was looked at.
    cause = error == EEXIST || error == ELOOP ? EscapedControls(path) + ": changed while it was opened; not opened"
                                              : Cause(path, "cannot open it", error);
    return nullptr;
  }
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(descriptor);
    cause = error == EWOULDBLOCK ? EscapedControls(path) + ": another collector has it open"
                                 : Cause(path, "cannot lock it", error);
    return nullptr;
  }
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    cause = EscapedControls(path) + ": not a regular file";
    return nullptr;
  }
  std::unique_ptr<FieldFile> file(new FieldFile(path, descriptor, 0));
  if (!existed && !SyncFolder(path)) {
    cause = Cause(path, "cannot make its folder durable", errno);
    return nullptr;
  }
  // A piece at a time: the memory a start takes is the longest line's, not the file's.
  std::string pending;  // the line read so far
  off_t at = 0;
  off_t whole = 0;  // the end of the last whole line
  std::vector<char> chunk(1 << 16);
  while (true) {
    const ssize_t count = RetryInterrupted([&] { return ::pread(descriptor, chunk.data(), chunk.size(), at); });
    if (count < 0) {
      cause = Cause(path, "cannot read it", errno);
      return nullptr;
    }
    if (count == 0) break;
    at += count;
    std::string_view piece(chunk.data(), static_cast<std::size_t>(count));
    for (std::size_t end = piece.find('\n'); end != std::string_view::npos; end = piece.find('\n')) {
      pending.append(piece.substr(0, end));
      if (std::optional<std::string> id = FieldId(pending)) file->ids_.Insert(*id);
      whole += static_cast<off_t>(pending.size() + 1);
      pending.clear();
      piece.remove_prefix(end + 1);
    }
    pending.append(piece);
  }
  if (whole != at) {
    if (::ftruncate(descriptor, whole) != 0 || RetryInterrupted([&] { return ::fsync(descriptor); }) != 0) {
      cause = Cause(path, "cannot cut away its unfinished last line", errno);
      return nullptr;
    }
    notice = EscapedControls(path) + ": its last line had no line end (cut off while it was written) and is dropped;"
             " the broker sends that field again";
  }
  file->size_ = whole;
  return file;
}

bool FieldFile::Append(const std::vector<StoredField>& fields, std::string& cause) {
  std::string lines;
  for (const StoredField& field : fields) lines.append(field.line).append("\n");
  std::size_t written = 0;
  int error = 0;
  while (written < lines.size()) {
    const ssize_t count = RetryInterrupted([&] {
      if (stream_) return ::write(descriptor_, lines.data() + written, lines.size() - written);
      return ::pwrite(descriptor_, lines.data() + written, lines.size() - written, size_ + static_cast<off_t>(written));
    });
    if (count < 0) {
      error = errno;
      break;
    }
    written += static_cast<std::size_t>(count);
  }
  if (error == 0 && RetryInterrupted([&] { return ::fsync(descriptor_); }) != 0) error = errno;
  if (stream_ && error == EINVAL) error = 0;  // a pipe or a terminal, which nothing can sync
  if (error != 0 && stream_) {
    cause = Cause("standard output", "cannot pass on the fields received", error);
    return false;
  }
  if (error != 0) {
    // Lines that may be in the file only in part would be taken for fields at the next start.
    if (::ftruncate(descriptor_, size_) == 0) RetryInterrupted([&] { return ::fsync(descriptor_); });
    cause = Cause(path_, "cannot store the fields received", error);
    return false;
  }
  size_ += static_cast<off_t>(lines.size());
  for (const StoredField& field : fields) ids_.Insert(field.id);
  return true;
}

}  // namespace scanpipe::host
