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

FieldFile::~FieldFile() { ::close(descriptor_); }

std::unique_ptr<FieldFile> FieldFile::Open(const std::string& path, std::string& cause, std::string& notice) {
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
  std::string text;
  text.resize(static_cast<std::size_t>(status.st_size));
  std::size_t have = 0;
  while (have < text.size()) {
    const ssize_t count = RetryInterrupted([&] { return ::pread(descriptor, text.data() + have, text.size() - have, static_cast<off_t>(have)); });
    if (count < 0) {
      cause = Cause(path, "cannot read it", errno);
      return nullptr;
    }
    if (count == 0) break;
    have += static_cast<std::size_t>(count);
  }
  text.resize(have);
  const std::size_t whole = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
  if (whole != text.size()) {
    if (::ftruncate(descriptor, static_cast<off_t>(whole)) != 0 || RetryInterrupted([&] { return ::fsync(descriptor); }) != 0) {
      cause = Cause(path, "cannot cut away its unfinished last line", errno);
      return nullptr;
    }
    notice = EscapedControls(path) + ": its last line had no line end (cut off while it was written) and is dropped;"
             " the broker sends that field again";
    text.resize(whole);
  }
  file->size_ = static_cast<off_t>(whole);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    if (std::optional<std::string> id = FieldId(std::string_view(text).substr(start, end - start))) file->ids_.insert(std::move(*id));
    start = end + 1;
  }
  return file;
}

bool FieldFile::Append(const std::vector<StoredField>& fields, std::string& cause) {
  std::string lines;
  for (const StoredField& field : fields) lines.append(field.line).append("\n");
  std::size_t written = 0;
  int error = 0;
  while (written < lines.size()) {
    const ssize_t count = RetryInterrupted([&] {
      return ::pwrite(descriptor_, lines.data() + written, lines.size() - written, size_ + static_cast<off_t>(written));
    });
    if (count < 0) {
      error = errno;
      break;
    }
    written += static_cast<std::size_t>(count);
  }
  if (error == 0 && RetryInterrupted([&] { return ::fsync(descriptor_); }) != 0) error = errno;
  if (error != 0) {
    // Lines that may be in the file only in part would be taken for fields at the next start.
    if (::ftruncate(descriptor_, size_) == 0) RetryInterrupted([&] { return ::fsync(descriptor_); });
    cause = Cause(path_, "cannot store the fields received", error);
    return false;
  }
  size_ += static_cast<off_t>(lines.size());
  for (const StoredField& field : fields) ids_.insert(field.id);
  return true;
}

}  // namespace scanpipe::host
