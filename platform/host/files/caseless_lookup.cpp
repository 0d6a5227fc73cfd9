#include "platform/host/files/caseless_lookup.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "platform/host/files/code_page_437.h"
#include "platform/host/process/retry_interrupted.h"

namespace scanpipe::host {

namespace {

// Twice what a directory stream reads at a time, so a folder of thousands of entries takes few
// calls; on the stack, since a heap block this size is grown and trimmed with a system call each.
constexpr std::size_t kListingBuffer = 64 * 1024;

// The record getdents64 fills, as the kernel lays it out.
struct DirectoryRecord {
  std::uint64_t inode;
  std::int64_t next;
  unsigned short length;
  unsigned char type;
  char name[1];
};
constexpr std::size_t kNameOffset = offsetof(DirectoryRecord, name);

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return FoldedCp437(x) == FoldedCp437(y); });
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// An entry spelt in ASCII is the same in both code pages and is compared as its bytes stand;
// only the others are converted first.
bool Names(std::string_view entry, std::string_view component, bool asciiComponent) {
  if (IsAscii(entry)) return asciiComponent && SameIgnoringCase(entry, component);
  return SameIgnoringCase(Utf8ToCp437(entry), component);
}

bool FoldsCaseItself(int folder) {
  unsigned int flags = 0;  // the kernel writes an int, whatever the request's size says
  return ::ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

char FoldedCp437(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  constexpr std::pair<std::uint8_t, std::uint8_t> kCapitals[] = {
      {0x84, 0x8E}, {0x94, 0x99}, {0x81, 0x9A}, {0x82, 0x90}, {0xA4, 0xA5}, {0x86, 0x8F}, {0x87, 0x80}};
  for (const auto& [small, capital] : kCapitals) {
    if (static_cast<std::uint8_t>(c) == small) return static_cast<char>(capital);
  }
  return c;
}

std::optional<std::string> FindEntryIgnoringCase(const std::string& folder, std::string_view component,
                                                 const std::function<bool(const std::string&)>& eligible) {
  const Descriptor listed(RetryInterrupted([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (listed.get() < 0) return std::nullopt;
  // The exact lookup that found nothing was already case-insensitive there.
  if (FoldsCaseItself(listed.get())) return std::nullopt;

  const bool asciiComponent = IsAscii(component);
  alignas(DirectoryRecord) std::array<char, kListingBuffer> buffer;  // filled by the kernel
  std::optional<std::string> first;
  for (;;) {
    const long filled =
        RetryInterrupted([&] { return ::syscall(SYS_getdents64, listed.get(), buffer.data(), kListingBuffer); });
    if (filled <= 0) break;
    for (long at = 0; at < filled;) {
      const char* record = buffer.data() + at;
      unsigned short length = 0;
      std::memcpy(&length, record + offsetof(DirectoryRecord, length), sizeof length);
      at += length;
      const std::string_view entry(record + kNameOffset);
      if (entry == "." || entry == "..") continue;
      if (!Names(entry, component, asciiComponent)) continue;
      if (first && entry >= *first) continue;
      if (std::string name(entry); !eligible || eligible(name)) first = std::move(name);
    }
  }
  return first;
}

}  // namespace scanpipe::host
