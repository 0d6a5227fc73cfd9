#include "platform/host/spool/segment_name.h"

#include <cstdint>
#include <cstdio>

namespace scanpipe::host {

namespace {

constexpr std::string_view kSegmentEnd = ".seg";
constexpr std::size_t kSeqDigits = 20;

}  // namespace

std::string SegmentName(std::uint64_t firstSeq) {
  char name[32];
  std::snprintf(name, sizeof name, "%020llu.seg", static_cast<unsigned long long>(firstSeq));
  return name;
}

namespace {

// The name's number, false when it is no segment's name or the number does not fit.
bool ReadSegmentName(std::string_view name, std::uint64_t& seq, bool& pastLast) {
  pastLast = false;
  if (name.size() != kSeqDigits + kSegmentEnd.size() || name.substr(kSeqDigits) != kSegmentEnd) return false;
  seq = 0;
  for (const char c : name.substr(0, kSeqDigits)) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (seq > (UINT64_MAX - digit) / 10) pastLast = true;
    seq = seq * 10 + digit;
  }
  return !pastLast;
}

}  // namespace

std::uint64_t SegmentSeq(std::string_view name) {
  std::uint64_t seq = 0;
  bool pastLast = false;
  return ReadSegmentName(name, seq, pastLast) ? seq : 0;
}

bool SegmentNamePastLastSeq(std::string_view name) {
  std::uint64_t seq = 0;
  bool pastLast = false;
  (void)ReadSegmentName(name, seq, pastLast);
  return pastLast;
}

}  // namespace scanpipe::host
