#pragma once
// One field as the spool keeps it until it is acknowledged: its sequence number, the time the
// device completed it, its bytes as the device sent them, and where it came from (port, device,
// host) as they were when it was read: a re-send, by this run or a later one, carries exactly
// these. `written` says where the field's line went in the destination file, so that a record
// whose destination write a kill may have cut off can be checked against the file.

#include <cstdint>
#include <string>
#include <utility>

#include "platform/dos.h"

namespace scanpipe::host {

struct DestinationLine {
  std::string path;           // the destination file's absolute host path; empty: no file to check
  std::uint64_t offset = 0;   // where the line begins in it
  std::uint32_t length = 0;   // the line's bytes, its line end included
  std::uint32_t checksum = 0;  // CRC-32 of those bytes
};

struct SpoolEntry {
  SpoolEntry() = default;
  SpoolEntry(std::uint64_t entrySeq, const platform::LocalTime& completedAt, std::string fieldBytes)
      : seq(entrySeq), completed(completedAt), field(std::move(fieldBytes)) {}

  std::uint64_t seq = 0;
  platform::LocalTime completed;
  std::string field;  // code page 437
  std::string port;    // "COM1"; empty in a spool written before ports were recorded
  std::string device;  // the path or URL the port was mapped to
  std::string host;    // the machine's name
  DestinationLine written;
};

inline bool operator==(const platform::LocalTime& a, const platform::LocalTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second && a.millisecond == b.millisecond && a.utcOffsetMinutes == b.utcOffsetMinutes;
}

inline bool operator==(const DestinationLine& a, const DestinationLine& b) {
  return a.path == b.path && a.offset == b.offset && a.length == b.length && a.checksum == b.checksum;
}

inline bool operator==(const SpoolEntry& a, const SpoolEntry& b) {
  return a.seq == b.seq && a.completed == b.completed && a.field == b.field && a.port == b.port &&
         a.device == b.device && a.host == b.host && a.written == b.written;
}

}  // namespace scanpipe::host
