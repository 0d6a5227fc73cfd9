// A record a crash cut short, or one whose bytes the disk garbled, is dropped when the spool is
// opened: never given as a field, the whole ones before it kept, and the next record written
// where it began, so that it is not lost behind it.

#include <gtest/gtest.h>

#include <fstream>

#include "platform/host/spool/spool_record.h"
#include "tests/host/spool_fixture.h"

namespace scanpipe::testing {
namespace {

using host::SpoolEntry;

class SpoolTornRecordTest : public SpoolFixture {
 protected:
  // A spool of three entries, kept aside as a pattern; the last record's bytes in its segment.
  void SetUp() override {
    SpoolFixture::SetUp();
    auto spool = OpenSpool();
    for (int n = 1; n <= 3; ++n) {
      const std::string field = std::string("4006381333931-").append(std::to_string(n)).append("\x81\"");
      const host::SpoolAppend appended = spool->Append(TimeOf(n), field);
      ASSERT_TRUE(appended) << appended.cause;
      entries_.push_back({appended.seq, TimeOf(n), field});
      if (n == 2) lastStart_ = spool->bytesHeld();
    }
    lastEnd_ = spool->bytesHeld();
    spool.reset();
    segment_ = SegmentFiles(folder_).at(0);
  }

  // A fresh copy of the three-entry spool with its segment changed by `damage`.
  template <typename Damage>
  std::string Damaged(std::uintmax_t case_, Damage damage) {
    const std::string copy = scratch_ + "/copy-" + std::to_string(case_);
    std::filesystem::copy(folder_, copy);
    damage(copy + "/" + segment_);
    return copy;
  }

  void ExpectFirstTwoThenAnAppendAfterThem(const std::string& folder) {
    {
      auto spool = OpenSpool(folder);
      ASSERT_TRUE(spool);
      EXPECT_EQ(All(*spool), std::vector<SpoolEntry>(entries_.begin(), entries_.begin() + 2));
      ASSERT_TRUE(spool->Append(TimeOf(9), "after"));
    }
    auto spool = OpenSpool(folder);
    ASSERT_TRUE(spool);
    const std::vector<SpoolEntry> all = All(*spool);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1], entries_[1]);
    EXPECT_EQ(all[2].field, "after");
    std::filesystem::remove_all(folder);
  }

  std::vector<SpoolEntry> entries_;
  std::uintmax_t lastStart_ = 0;
  std::uintmax_t lastEnd_ = 0;
  std::string segment_;
};

TEST_F(SpoolTornRecordTest, CutAtEveryByteOfTheLastRecord) {
  ASSERT_EQ(std::filesystem::file_size(folder_ + "/" + segment_), lastEnd_);
  for (std::uintmax_t cut = lastStart_; cut < lastEnd_; ++cut) {
    SCOPED_TRACE(std::string("cut at ").append(std::to_string(cut)));
    ExpectFirstTwoThenAnAppendAfterThem(
        Damaged(cut, [&](const std::string& segment) { std::filesystem::resize_file(segment, cut); }));
  }
}

TEST_F(SpoolTornRecordTest, AnyByteOfTheLastRecordGarbled) {
  for (std::uintmax_t at = lastStart_; at < lastEnd_; ++at) {
    SCOPED_TRACE(std::string("garbled at ").append(std::to_string(at)));
    ExpectFirstTwoThenAnAppendAfterThem(Damaged(at, [&](const std::string& segment) {
      std::fstream file(segment, std::ios::in | std::ios::out | std::ios::binary);
      file.seekg(static_cast<std::streamoff>(at));
      const char byte = static_cast<char>(file.get());
      file.seekp(static_cast<std::streamoff>(at));
      file.put(static_cast<char>(byte ^ 0x10));
    }));
  }
}

// A disk that never wrote the tail gives zeros, not a short file, after a power loss.
TEST_F(SpoolTornRecordTest, ATailOfZerosInPlaceOfTheLastRecord) {
  ExpectFirstTwoThenAnAppendAfterThem(Damaged(0, [&](const std::string& segment) {
    std::filesystem::resize_file(segment, lastStart_);
    std::filesystem::resize_file(segment, lastEnd_ + 4096);
  }));
}

// Were a torn record's tail left behind a shorter one written over it, reading would go on from
// inside its field: a field that holds a record's bytes would come out as an entry of its own.
TEST_F(SpoolTornRecordTest, AFieldHoldingARecordNeverComesOutAsOne) {
  const std::string planted = host::EncodeSpoolRecord({99, TimeOf(99), "planted"});
  const std::string padding = "0123456789";
  // Bytes after the planted record too few for a record's header, and enough for one.
  for (const std::string tail : {"tail", "the rest of the field, longer than a header"}) {
    SCOPED_TRACE(tail);
    const std::string folder = Damaged(tail.size(), [](const std::string&) {});
    const std::string segment = folder + "/" + segment_;
    {
      auto spool = OpenSpool(folder);
      ASSERT_TRUE(spool->Append(TimeOf(4), std::string(padding).append(planted).append(tail)));
    }
    std::filesystem::resize_file(segment, std::filesystem::file_size(segment) - 1);  // torn in its tail
    {
      auto spool = OpenSpool(folder);
      ASSERT_TRUE(spool->Append(TimeOf(5), padding));  // ends where the planted record begins
    }
    const std::vector<SpoolEntry> all = All(*OpenSpool(folder));
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[3].field, padding);
  }
}

}  // namespace
}  // namespace scanpipe::testing
