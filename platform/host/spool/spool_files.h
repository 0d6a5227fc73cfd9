#pragma once
// The few file operations the spool is made of, each giving back the errno of a failure (0 when
// it worked) and retrying what a signal interrupted.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace scanpipe::host {

// A descriptor closed when it goes.
class SpoolDescriptor {
 public:
  SpoolDescriptor() = default;
  explicit SpoolDescriptor(int fd) : fd_(fd) {}
  ~SpoolDescriptor();
  SpoolDescriptor(SpoolDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  SpoolDescriptor& operator=(SpoolDescriptor&& other) noexcept;
  SpoolDescriptor(const SpoolDescriptor&) = delete;
  SpoolDescriptor& operator=(const SpoolDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The folder and those above it that are missing, made with `mode`.
int MakeFolders(const std::string& folder, mode_t mode);
// The names in a folder become durable only when the folder itself is synced.
int SyncFolder(const std::string& folder);
int WriteAllAt(int fd, std::string_view bytes, off_t offset);
// The whole file; errno set and false returned when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& bytes);
// The file's bytes from `offset` to its end or to `end`, whichever comes first; as ReadWholeFile.
bool ReadFileFrom(const std::string& path, std::uint64_t offset, std::uint64_t end, std::string& bytes);
// `bytes` as the whole of `path`, durably: written beside it, synced, renamed over it, the folder
// synced; a crash leaves the old contents or the new, never a part.
int ReplaceFileDurably(const std::string& folder, const std::string& name, std::string_view bytes);

}  // namespace scanpipe::host
