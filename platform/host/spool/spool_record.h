#pragma once
// A spool entry as bytes in a segment file. Each record carries its length and a checksum, so a
// record that a crash cut short, or a tail the disk never wrote, is recognised and dropped rather
// than returned as a field:
//   magic "SPR2", body length (u32), CRC-32 of the body (u32); the body: seq (u64), the
//   completion time as eight i32 (year, month, day, hour, minute, second, ms, UTC offset), the
//   destination line's offset (u64), length (u32) and CRC-32 (u32), then port, device, host and
//   the destination's path, each a u16 length and its bytes, and last the field's bytes;
//   integers little-endian.
// Records of the first form ("SPR1": field length, CRC, seq, time, field; no provenance) are
// still read, so that a spool an older version left is sent as it was.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/spool/spool_entry.h"

namespace scanpipe::host {

inline constexpr std::size_t kSpoolRecordHeader = 4 + 4 + 4;
// Far above the longest field a device can send; a larger length is damage, not a field.
inline constexpr std::size_t kLongestSpooledField = 1 << 20;

std::string EncodeSpoolRecord(const SpoolEntry& entry);

// A record that could not be read although whole records follow it: damage, not a torn tail.
struct DamagedRecord {
  std::size_t offset = 0;
  std::uint64_t seq = 0;  // as its header reads, which the damage may have hit too; 0: unreadable
};

struct SpoolRecords {
  std::vector<SpoolEntry> entries;
  std::vector<std::size_t> offsets;  // where each entry's record begins
  std::vector<DamagedRecord> damaged;
  std::size_t wholeLength = 0;  // the bytes up to the end of the last whole record
};

// The whole records of a segment in order. A record that cannot be read, or whose seq does not
// follow the one before it, is skipped as damage when a whole record follows it; with none after
// it, it is a torn tail and reading ends before it.
SpoolRecords DecodeSpoolRecords(std::string_view bytes);

}  // namespace scanpipe::host
