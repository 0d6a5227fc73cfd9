/*
 * Turns spool entries into self-checking binary records and reads a run of them back. A record is
 * the magic, the field's length, a checksum, the seq, eight time values and the field, with
 * numbers little-endian: 52 bytes come before the field, so one of 3 bytes makes 55. Decoding
 * stops at the first record that fails a test and keeps those before it; wholeLength tells where
 * they end.
 */
#include "platform/host/spool/spool_record.h"

#include <cstdint>

#include "platform/host/spool/record_checksum.h"

namespace scanpipe::host {

namespace {

constexpr std::string_view kMagic = "SPR1";
constexpr std::size_t kChecked = 12;  // where the checksummed bytes begin

void PutUnsigned(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t GetUnsigned(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= std::uint64_t{static_cast<std::uint8_t>(in[at + i])} << (8 * i);
  return value;
}

std::int32_t GetSigned(std::string_view in, std::size_t at) {
  // Brings negative values back: an offset of -300 is stored as 0xFFFFFED4 and read as -300 again.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(GetUnsigned(in, at, 4)));
}

}  // namespace

std::string EncodeSpoolRecord(const SpoolEntry& entry) {
  std::string out(kMagic);
  PutUnsigned(out, entry.field.size(), 4);
  PutUnsigned(out, 0, 4);  // the checksum, once what it covers is there
  PutUnsigned(out, entry.seq, 8);
  const platform::LocalTime& t = entry.completed;
  for (const int part : {t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond, t.utcOffsetMinutes}) {
    PutUnsigned(out, static_cast<std::uint32_t>(part), 4);
  }
  out.append(entry.field);
  const std::uint32_t crc = RecordChecksum(std::string_view(out).substr(kChecked));
  std::string crcBytes;
  PutUnsigned(crcBytes, crc, 4);
  out.replace(8, 4, crcBytes);
  return out;
}

SpoolRecords DecodeSpoolRecords(std::string_view bytes) {
  SpoolRecords records;
  std::size_t at = 0;
  while (bytes.size() - at >= kSpoolRecordHeader) {
    const std::string_view record = bytes.substr(at);
    if (record.substr(0, kMagic.size()) != kMagic) break;
    const std::uint64_t length = GetUnsigned(record, 4, 4);
    // A record cut short inside its field ends the reading here, before the checksum would reach
    // past the bytes there are.
    if (length > kLongestSpooledField || record.size() - kSpoolRecordHeader < length) break;
    const std::size_t size = kSpoolRecordHeader + length;
    // The length is not among the checksummed bytes, but a damaged one changes which bytes are
    // summed.
    if (GetUnsigned(record, 8, 4) != RecordChecksum(record.substr(kChecked, size - kChecked))) break;
    SpoolEntry entry;
    entry.seq = GetUnsigned(record, 12, 8);
    // A repeated or lower seq ends the reading even when the checksum holds, so the entries come
    // out strictly ascending.
    if (!records.entries.empty() && entry.seq <= records.entries.back().seq) break;
    int* parts[] = {&entry.completed.year,   &entry.completed.month,       &entry.completed.day,
                    &entry.completed.hour,   &entry.completed.minute,      &entry.completed.second,
                    &entry.completed.millisecond, &entry.completed.utcOffsetMinutes};
    for (std::size_t i = 0; i < 8; ++i) *parts[i] = GetSigned(record, 20 + 4 * i);
    entry.field.assign(record.substr(kSpoolRecordHeader, length));
    records.entries.push_back(std::move(entry));
    at += size;
    records.wholeLength = at;
  }
  return records;
}

}  // namespace scanpipe::host
