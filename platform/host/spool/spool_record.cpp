#include "platform/host/spool/spool_record.h"

#include <optional>

#include "platform/host/spool/record_checksum.h"

namespace scanpipe::host {

namespace {

constexpr std::string_view kMagic = "SPR2";
constexpr std::string_view kFirstMagic = "SPR1";
constexpr std::size_t kFixedBody = 8 + 8 * 4 + 8 + 4 + 4;
constexpr std::size_t kFirstFormHeader = 4 + 4 + 4 + 8 + 8 * 4;
constexpr std::size_t kLongestText = 0xFFFF;
constexpr std::size_t kLongestBody = kFixedBody + 4 * (2 + kLongestText) + kLongestSpooledField;

void PutUnsigned(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t GetUnsigned(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= std::uint64_t{static_cast<std::uint8_t>(in[at + i])} << (8 * i);
  return value;
}

void GetTime(std::string_view in, std::size_t at, platform::LocalTime& t) {
  int* parts[] = {&t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second, &t.millisecond, &t.utcOffsetMinutes};
  for (std::size_t i = 0; i < 8; ++i) {
    *parts[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetUnsigned(in, at + 4 * i, 4)));
  }
}

void PutText(std::string& out, std::string_view text) {
  const std::string_view kept = text.substr(0, kLongestText);
  PutUnsigned(out, kept.size(), 2);
  out.append(kept);
}

bool GetText(std::string_view body, std::size_t& at, std::string& text) {
  if (body.size() - at < 2) return false;
  const std::size_t length = GetUnsigned(body, at, 2);
  if (body.size() - at - 2 < length) return false;
  text.assign(body.substr(at + 2, length));
  at += 2 + length;
  return true;
}

struct Decoded {
  SpoolEntry entry;
  std::size_t size = 0;
};

// The record at the start of `bytes` when it is whole and its check holds.
std::optional<Decoded> DecodeOne(std::string_view bytes) {
  if (bytes.size() < kSpoolRecordHeader) return std::nullopt;
  Decoded decoded;
  SpoolEntry& entry = decoded.entry;
  const std::string_view magic = bytes.substr(0, 4);
  if (magic == kMagic) {
    const std::uint64_t length = GetUnsigned(bytes, 4, 4);
    if (length < kFixedBody || length > kLongestBody || bytes.size() - kSpoolRecordHeader < length) return std::nullopt;
    const std::string_view body = bytes.substr(kSpoolRecordHeader, length);
    if (GetUnsigned(bytes, 8, 4) != RecordChecksum(body)) return std::nullopt;
    entry.seq = GetUnsigned(body, 0, 8);
    GetTime(body, 8, entry.completed);
    entry.written.offset = GetUnsigned(body, 40, 8);
    entry.written.length = static_cast<std::uint32_t>(GetUnsigned(body, 48, 4));
    entry.written.checksum = static_cast<std::uint32_t>(GetUnsigned(body, 52, 4));
    std::size_t at = kFixedBody;
    if (!GetText(body, at, entry.port) || !GetText(body, at, entry.device) || !GetText(body, at, entry.host) ||
        !GetText(body, at, entry.written.path)) {
      return std::nullopt;
    }
    entry.field.assign(body.substr(at));
    decoded.size = kSpoolRecordHeader + length;
    return decoded;
  }
  if (magic == kFirstMagic && bytes.size() >= kFirstFormHeader) {
    const std::uint64_t length = GetUnsigned(bytes, 4, 4);
    if (length > kLongestSpooledField || bytes.size() - kFirstFormHeader < length) return std::nullopt;
    decoded.size = kFirstFormHeader + length;
    if (GetUnsigned(bytes, 8, 4) != RecordChecksum(bytes.substr(12, decoded.size - 12))) return std::nullopt;
    entry.seq = GetUnsigned(bytes, 12, 8);
    GetTime(bytes, 20, entry.completed);
    entry.field.assign(bytes.substr(kFirstFormHeader, length));
    return decoded;
  }
  return std::nullopt;
}

// Where the record at the start of `bytes` would end by its header; 0 when that is past the end.
std::size_t DeclaredEnd(std::string_view bytes) {
  if (bytes.size() < kSpoolRecordHeader) return 0;
  const std::uint64_t length = GetUnsigned(bytes, 4, 4);
  const std::uint64_t size = bytes.substr(0, 4) == kFirstMagic ? kFirstFormHeader + length : kSpoolRecordHeader + length;
  return size < bytes.size() ? static_cast<std::size_t>(size) : 0;
}

// Whole records follow one another from `at` up to the end or to a record that cannot be read
// (cut off, or damaged too), in seq order after `lastSeq`: what follows damage must, so that bytes
// inside a torn record's field are not taken for records.
bool RunsToTheEnd(std::string_view bytes, std::size_t at, std::uint64_t lastSeq) {
  while (at < bytes.size()) {
    if (bytes.size() - at < kSpoolRecordHeader) {
      const std::string_view rest = bytes.substr(at, 4);  // a header cut short begins as one does
      return kMagic.substr(0, rest.size()) == rest || kFirstMagic.substr(0, rest.size()) == rest;
    }
    const std::optional<Decoded> decoded = DecodeOne(bytes.substr(at));
    if (!decoded || decoded->entry.seq <= lastSeq) {
      const std::string_view magic = bytes.substr(at, 4);
      return magic == kMagic || magic == kFirstMagic;
    }
    lastSeq = decoded->entry.seq;
    at += decoded->size;
  }
  return true;
}

std::uint64_t SeqAsItReads(std::string_view bytes) {
  if (bytes.size() < kSpoolRecordHeader + 8) return 0;
  return GetUnsigned(bytes, kSpoolRecordHeader, 8);
}

}  // namespace

std::string EncodeSpoolRecord(const SpoolEntry& entry) {
  std::string body;
  PutUnsigned(body, entry.seq, 8);
  const platform::LocalTime& t = entry.completed;
  for (const int part : {t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond, t.utcOffsetMinutes}) {
    PutUnsigned(body, static_cast<std::uint32_t>(part), 4);
  }
  PutUnsigned(body, entry.written.offset, 8);
  PutUnsigned(body, entry.written.length, 4);
  PutUnsigned(body, entry.written.checksum, 4);
  for (const std::string* text : {&entry.port, &entry.device, &entry.host, &entry.written.path}) PutText(body, *text);
  body.append(entry.field);
  std::string out(kMagic);
  PutUnsigned(out, body.size(), 4);
  PutUnsigned(out, RecordChecksum(body), 4);
  return out.append(body);
}

SpoolRecords DecodeSpoolRecords(std::string_view bytes) {
  SpoolRecords records;
  auto follows = [&](const std::optional<Decoded>& decoded) {
    return decoded && (records.entries.empty() || decoded->entry.seq > records.entries.back().seq);
  };
  auto resumes = [&](std::size_t from) {
    return follows(DecodeOne(bytes.substr(from))) &&
           RunsToTheEnd(bytes, from, records.entries.empty() ? 0 : records.entries.back().seq);
  };
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::optional<Decoded> decoded = DecodeOne(bytes.substr(at));
    if (!follows(decoded)) {
      // Damage when a whole record that follows in seq comes after it: first where its own
      // length says the next begins (so that a record inside its field is not taken for one),
      // else the first found further on (the length itself may be what was hit).
      std::optional<std::size_t> next;
      if (const std::size_t end = DeclaredEnd(bytes.substr(at)); end != 0 && resumes(at + end)) {
        next = at + end;
      }
      for (std::size_t from = at + 1; !next && from + kSpoolRecordHeader <= bytes.size(); ++from) {
        const std::size_t found = bytes.find("SPR", from);
        if (found == std::string_view::npos) break;
        if (resumes(found)) next = found;
        from = found;
      }
      if (!next) break;  // nothing whole after it: a torn tail
      records.damaged.push_back({at, SeqAsItReads(bytes.substr(at))});
      at = *next;
      continue;
    }
    records.offsets.push_back(at);
    records.entries.push_back(std::move(decoded->entry));
    at += decoded->size;
    records.wholeLength = at;
  }
  return records;
}

}  // namespace scanpipe::host
