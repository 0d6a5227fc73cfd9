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

std::uint64_t SegmentSeq(std::string_view name) {
  if (name.size() != kSeqDigits + kSegmentEnd.size() || name.substr(kSeqDigits) != kSegmentEnd) return 0;
  std::uint64_t seq = 0;
  for (const char c : name.substr(0, kSeqDigits)) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Twenty digits go past 2^64: such a name is no segment's, not one of a seq taken modulo.
    if (seq > (UINT64_MAX - digit) / 10) return 0;
    seq = seq * 10 + digit;
  }
  return seq;
}

}  // namespace scanpipe::host
