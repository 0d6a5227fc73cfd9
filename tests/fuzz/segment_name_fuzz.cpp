// A name found in the spool's folder: a segment's seq only for the name that seq is written as.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/spool/segment_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  const std::uint64_t seq = scanpipe::host::SegmentSeq(name);
  if (seq != 0 && scanpipe::host::SegmentName(seq) != name) std::abort();
  std::uint64_t any = 0;
  std::memcpy(&any, data, std::min(size, sizeof any));
  if (any != 0 && scanpipe::host::SegmentSeq(scanpipe::host::SegmentName(any)) != any) std::abort();
  return 0;
}
