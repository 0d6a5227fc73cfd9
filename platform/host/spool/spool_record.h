#pragma once
// A spool entry as bytes in a segment file. Each record carries its length and a checksum, so a
// record that a crash cut short, or a tail the disk never wrote, is recognised and dropped rather
// than returned as a field:
//   magic "SPR1", field length (u32), CRC-32 of what follows it (u32), seq (u64),
//   the completion time as eight i32 (year, month, day, hour, minute, second, ms, UTC offset),
//   the field's bytes; integers little-endian.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/spool/spool_entry.h"

namespace scanpipe::host {

inline constexpr std::size_t kSpoolRecordHeader = 4 + 4 + 4 + 8 + 8 * 4;
// Far above the longest field a device can send; a larger length is damage, not a field.
inline constexpr std::size_t kLongestSpooledField = 1 << 20;

std::string EncodeSpoolRecord(const SpoolEntry& entry);

struct SpoolRecords {
  std::vector<SpoolEntry> entries;
  std::size_t wholeLength = 0;  // the bytes up to the end of the last whole record
};

// The records of a segment from its start up to the first one that is torn or damaged, or whose
// seq does not follow the one before it.
SpoolRecords DecodeSpoolRecords(std::string_view bytes);

}  // namespace scanpipe::host
