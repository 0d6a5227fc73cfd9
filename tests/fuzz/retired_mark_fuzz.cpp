// The spool's "retired" file as a crash or a bad disk may leave it: two slots, either torn, garbled
// or missing. The mark read is the larger of the slots that are whole (0 with none), and marks
// recorded after it are read back by the next open, whichever slot they went to.
#include <fuzzer/FuzzedDataProvider.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/host/spool/record_checksum.h"
#include "platform/host/spool/retired_mark.h"

namespace {
const std::string& Folder() {
  static const std::string folder = [] {
    char name[] = "/dev/shm/retired-mark-fuzz-XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    static const std::string made = name;
    std::atexit([] { std::filesystem::remove_all(made); });  // the run's end; a failure keeps it
    return std::string(name);
  }();
  return folder;
}

std::string Slot(std::uint64_t through) {
  std::string slot;
  for (int i = 0; i < 8; ++i) slot.push_back(static_cast<char>((through >> (8 * i)) & 0xFF));
  const std::uint32_t crc = scanpipe::host::RecordChecksum(slot);
  for (int i = 0; i < 4; ++i) slot.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
  return slot;
}

std::uint64_t Reopened(const std::string& folder) {
  scanpipe::host::RetiredMark mark;
  if (mark.Open(folder) != 0) std::abort();
  return mark.through();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::uint64_t first = input.ConsumeIntegral<std::uint64_t>();
  const std::uint64_t second = input.ConsumeIntegral<std::uint64_t>();
  std::string bytes = Slot(first) + Slot(second);
  // Each slot whole, torn or with one byte changed; then the file cut short or run on.
  bool whole[2] = {true, true};
  for (int slot = 0; slot < 2; ++slot) {
    if (input.ConsumeBool()) {
      const auto at = input.ConsumeIntegralInRange<std::size_t>(0, 11);
      const auto flip = input.ConsumeIntegralInRange<std::uint8_t>(1, 255);
      bytes[static_cast<std::size_t>(slot) * 12 + at] = static_cast<char>(bytes[static_cast<std::size_t>(slot) * 12 + at] ^ flip);
      whole[slot] = false;
    }
  }
  const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(0, 30);
  if (length < 24) {
    bytes.resize(length);
    whole[1] = false;
    if (length < 12) whole[0] = false;
  } else {
    bytes.append(length - 24, '\0');
  }
  const std::string path = Folder() + "/retired";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::close(fd);

  std::uint64_t expected = 0;
  if (whole[0]) expected = first;
  if (whole[1] && second > expected) expected = second;
  if (Reopened(Folder()) != expected) std::abort();

  // Two marks recorded on: each is what the next open reads.
  scanpipe::host::RetiredMark mark;
  if (mark.Open(Folder()) != 0) std::abort();
  std::uint64_t next = expected;
  for (int round = 0; round < 2; ++round) {
    const auto step = input.ConsumeIntegralInRange<std::uint64_t>(1, 1000);
    if (UINT64_MAX - next < step) break;
    next += step;
    if (mark.Record(next) != 0) std::abort();
    if (Reopened(Folder()) != next) std::abort();
  }
  return 0;
}
