// A segment's bytes read back as records: whole ones in seq order kept with everything they
// hold; a record that cannot be read is damage when whole records follow it (skipped, named by
// offset and seq) and a torn tail when none do; a record of the first form still read.
#include <gtest/gtest.h>

#include "platform/host/spool/record_checksum.h"
#include "platform/host/spool/spool_record.h"
#include "tests/host/spool_fixture.h"

namespace scanpipe::testing {
namespace {

using host::SpoolEntry;

SpoolEntry Entry(std::uint64_t seq) {
  SpoolEntry entry(seq, TimeOf(static_cast<int>(seq)), "field " + std::to_string(seq) + "\x81");
  entry.port = "COM2";
  entry.device = "rfc2217://[::1]:2217";
  entry.host = "till-3";
  entry.written = {"/var/log/scans.txt", 1000 * seq, 9, 0xDEADBEEF};
  return entry;
}

// The record check is the CRC-32 of zlib and Ethernet, so that segments written before read as
// they were: its published check values, and at every length and alignment the value of the
// plain bit by bit definition.
TEST(RecordChecksumTest, IsTheCrc32AtEveryLengthAndAlignment) {
  EXPECT_EQ(host::RecordChecksum(""), 0x00000000u);
  EXPECT_EQ(host::RecordChecksum("123456789"), 0xCBF43926u);
  EXPECT_EQ(host::RecordChecksum("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  const auto bitByBit = [](std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char c : bytes) {
      crc ^= static_cast<std::uint8_t>(c);
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return crc ^ 0xFFFFFFFF;
  };
  std::string bytes;
  for (int i = 0; i < 80; ++i) bytes.push_back(static_cast<char>((i * 151 + 7) & 0xFF));
  for (std::size_t start = 0; start < 8; ++start) {
    for (std::size_t length = 0; start + length <= bytes.size(); ++length) {
      const std::string_view part = std::string_view(bytes).substr(start, length);
      ASSERT_EQ(host::RecordChecksum(part), bitByBit(part)) << "from " << start << ", " << length << " bytes";
    }
  }
}

// A record as the first form wrote it: no provenance, no destination.
std::string FirstFormRecord(std::uint64_t seq, const std::string& field) {
  auto put = [](std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  std::string checked;
  put(checked, seq, 8);
  const platform::LocalTime t = TimeOf(static_cast<int>(seq));
  for (const int part : {t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond, t.utcOffsetMinutes}) {
    put(checked, static_cast<std::uint32_t>(part), 4);
  }
  checked.append(field);
  std::string out = "SPR1";
  put(out, field.size(), 4);
  put(out, host::RecordChecksum(checked), 4);
  return out.append(checked);
}

TEST(SpoolRecordTest, WholeRecordsDamageAndTornTails) {
  const std::string r1 = host::EncodeSpoolRecord(Entry(1)), r2 = host::EncodeSpoolRecord(Entry(2)),
                    r3 = host::EncodeSpoolRecord(Entry(3)), r4 = host::EncodeSpoolRecord(Entry(4));
  auto flipped = [](std::string record, std::size_t at) {
    record[at] = static_cast<char>(record[at] ^ 0x10);
    return record;
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::uint64_t> seqs;
    std::vector<std::pair<std::size_t, std::uint64_t>> damaged;  // offset, seq as it reads
    std::size_t wholeLength;
  };
  const std::vector<Case> cases = {
      {"whole", r1 + r2 + r3, {1, 2, 3}, {}, r1.size() + r2.size() + r3.size()},
      {"one record twice", r1 + r1, {1}, {}, r1.size()},
      {"a seq going back", r1 + r3 + r2, {1, 3}, {}, r1.size() + r3.size()},
      {"a bit of a middle field", r1 + flipped(r2, r2.size() - 2) + r3 + r4, {1, 3, 4}, {{r1.size(), 2}},
       r1.size() + r2.size() + r3.size() + r4.size()},
      {"a bit of a middle length", r1 + flipped(r2, 5) + r3, {1, 3}, {{r1.size(), 2}}, r1.size() + r2.size() + r3.size()},
      {"a middle seq", r1 + flipped(r2, 12) + r3, {1, 3}, {{r1.size(), 2 ^ 0x10}}, r1.size() + r2.size() + r3.size()},
      {"two damaged with a whole one between", r1 + flipped(r2, 20) + r3 + flipped(r4, 20) + host::EncodeSpoolRecord(Entry(5)),
       {1, 3, 5}, {{r1.size(), 2}, {r1.size() + r2.size() + r3.size(), 4}},
       r1.size() + r2.size() + r3.size() + r4.size() + host::EncodeSpoolRecord(Entry(5)).size()},
      {"damage, then a torn tail", r1 + flipped(r2, 20) + r3 + r4.substr(0, 30), {1, 3}, {{r1.size(), 2}},
       r1.size() + r2.size() + r3.size()},
      {"the last cut short", r1 + r2 + r3.substr(0, r3.size() - 1), {1, 2}, {}, r1.size() + r2.size()},
      {"the last garbled", r1 + r2 + flipped(r3, 30), {1, 2}, {}, r1.size() + r2.size()},
      {"the first form", FirstFormRecord(1, "old") + r2, {1, 2}, {}, FirstFormRecord(1, "old").size() + r2.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const host::SpoolRecords records = host::DecodeSpoolRecords(c.bytes);
    std::vector<std::uint64_t> seqs;
    for (const SpoolEntry& entry : records.entries) seqs.push_back(entry.seq);
    EXPECT_EQ(seqs, c.seqs);
    std::vector<std::pair<std::size_t, std::uint64_t>> damaged;
    for (const host::DamagedRecord& record : records.damaged) damaged.emplace_back(record.offset, record.seq);
    EXPECT_EQ(damaged, c.damaged);
    EXPECT_EQ(records.wholeLength, c.wholeLength);
    for (const SpoolEntry& entry : records.entries) {
      if (entry.seq != 1 || std::string(c.what) != "the first form") {
        EXPECT_EQ(entry, Entry(entry.seq)) << "not every part read back";
      } else {
        EXPECT_EQ(entry, SpoolEntry(1, TimeOf(1), "old"));
      }
    }
  }
}

}  // namespace
}  // namespace scanpipe::testing
