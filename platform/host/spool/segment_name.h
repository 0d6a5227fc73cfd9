#pragma once
// A segment file is named after the seq of its first entry, in 20 digits so that the names sort
// as the entries do: "00000000000000000001.seg".

#include <cstdint>
#include <string>
#include <string_view>

namespace scanpipe::host {

std::string SegmentName(std::uint64_t firstSeq);
// The seq a segment's name gives, or 0 when the name is no segment's.
std::uint64_t SegmentSeq(std::string_view name);
// A segment's name whose number is past the last seq (2^64 - 1): no spool writes one.
bool SegmentNamePastLastSeq(std::string_view name);

}  // namespace scanpipe::host
