// A segment's name from the seq of its first entry, and back: only a name that seq is written as
// gives it, so that a stray file in the spool's folder is never taken for a segment.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/host/spool/segment_name.h"

namespace scanpipe::host {
namespace {

TEST(SegmentNameTest, NamesAndTheirSeqs) {
  struct Case {
    const char* name;
    std::uint64_t seq;  // 0: no segment's name
  };
  const Case cases[] = {
      {"00000000000000000001.seg", 1},
      {"00000000000000004711.seg", 4711},
      {"18446744073709551615.seg", UINT64_MAX},
      {"18446744073709551616.seg", 0},  // past 2^64
      {"18446744073709551619.seg", 0},
      {"20000000000000004711.seg", 0},
      {"99999999999999999999.seg", 0},
      {"0000000000000000001.seg", 0},
      {"00000000000000000001.se", 0},
      {"00000000000000000001.tmp", 0},
      {"0000000000000000000x.seg", 0},
      {"+0000000000000000001.seg", 0},
      {"retired", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SegmentSeq(c.name), c.seq);
    if (c.seq != 0) {
      EXPECT_EQ(SegmentName(c.seq), c.name);
    }
  }
}

}  // namespace
}  // namespace scanpipe::host
