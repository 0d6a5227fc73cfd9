#include "platform/host/spool/retired_mark.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/process/retry_interrupted.h"
#include "platform/host/spool/record_checksum.h"

namespace scanpipe::host {

namespace {

// A slot: the mark (u64) and the CRC-32 of those eight bytes, little-endian.
constexpr std::size_t kSlot = 12;

std::string EncodeSlot(std::uint64_t through) {
  std::string slot;
  for (int i = 0; i < 8; ++i) slot.push_back(static_cast<char>((through >> (8 * i)) & 0xFF));
  const std::uint32_t crc = RecordChecksum(slot);
  for (int i = 0; i < 4; ++i) slot.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
  return slot;
}

// The slot's mark, or false when it is torn or was never written.
bool DecodeSlot(std::string_view slot, std::uint64_t& through) {
  if (slot.size() < kSlot) return false;
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= std::uint64_t{static_cast<std::uint8_t>(slot[i])} << (8 * i);
  if (EncodeSlot(value) != slot.substr(0, kSlot)) return false;
  through = value;
  return true;
}

}  // namespace

int RetiredMark::Open(const std::string& folder, const char* name) {
  const std::string path = std::string(folder).append("/").append(name);
  std::string bytes;
  const bool existed = ReadWholeFile(path, bytes);
  if (!existed && errno != ENOENT) return errno;
  fd_ = SpoolDescriptor(RetryInterrupted([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600); }));
  if (!fd_.valid()) return errno;
  through_ = 0;
  for (unsigned slot = 0; slot < 2; ++slot) {
    std::uint64_t value = 0;
    const std::string_view view = std::string_view(bytes).substr(std::min<std::size_t>(bytes.size(), slot * kSlot));
    if (DecodeSlot(view, value) && value >= through_) {
      through_ = value;
      nextSlot_ = 1 - slot;  // the older slot is the one to write over
    }
  }
  if (bytes.size() < 2 * kSlot) {
    // Both slots written now, so that the file never needs room again: on a full disk a retirement
    // must still go through, as it is what frees the room.
    if (const int failed = WriteAllAt(fd_.get(), EncodeSlot(through_).append(EncodeSlot(through_)), 0)) return failed;
    if (::fdatasync(fd_.get()) != 0) return errno;
  }
  if (!existed) return SyncFolder(folder);
  return 0;
}

int RetiredMark::Record(std::uint64_t through) {
  if (const int failed = WriteAllAt(fd_.get(), EncodeSlot(through), static_cast<off_t>(nextSlot_ * kSlot))) {
    return failed;
  }
  through_ = through;
  nextSlot_ = 1 - nextSlot_;
  synced_ = false;
  return 0;
}

int RetiredMark::Sync() {
  if (synced_) return 0;
  if (::fdatasync(fd_.get()) != 0) return errno;
  synced_ = true;
  return 0;
}

}  // namespace scanpipe::host
