// A spool that cannot take a field refuses it with 61, as a full disk is for a file, and loses
// nothing it took before: on its own bound, and on a disk that is full.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "tests/host/spool_fixture.h"

namespace scanpipe::testing {
namespace {

using host::SpoolEntry;
using host::SpoolLimits;

class SpoolFullTest : public SpoolFixture {
 protected:
  void TearDown() override {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    SpoolFixture::TearDown();
  }
  // Appends until the first refusal; what was taken, in order.
  host::SpoolAppend FillUp(host::Spool& spool, std::vector<SpoolEntry>& taken) {
    for (int n = 1; n < 100000; ++n) {
      const std::string field = std::string(150, static_cast<char>('A' + n % 26)).append(std::to_string(n));
      host::SpoolAppend appended = spool.Append(TimeOf(n), field);
      if (!appended) return appended;
      taken.push_back({appended.seq, TimeOf(n), field});
    }
    ADD_FAILURE() << "the spool never filled";
    return {};
  }

  bool mounted_ = false;
};

TEST_F(SpoolFullTest, ItsOwnBoundRefusesWith61UntilRetiredSegmentsMakeRoom) {
  const SpoolLimits limits{8192, 2048};
  auto spool = OpenSpool(limits);
  std::vector<SpoolEntry> taken;
  const host::SpoolAppend refused = FillUp(*spool, taken);
  EXPECT_EQ(refused.runTimeError, 61);
  EXPECT_EQ(refused.errnoValue, 0);
  EXPECT_EQ(refused.cause, std::string("spool ").append(folder_).append(" is full (8192 bytes)"));
  EXPECT_LE(spool->bytesHeld(), 8192u);
  EXPECT_GT(spool->bytesHeld(), 8192u - 2 * 210);
  EXPECT_EQ(All(*spool), taken);

  for (const SpoolEntry& entry : taken) EXPECT_EQ(spool->Retire(entry.seq), 0);
  std::vector<SpoolEntry> more;
  EXPECT_EQ(FillUp(*spool, more).runTimeError, 61);
  EXPECT_GT(more.size(), taken.size() / 2);
  ASSERT_FALSE(more.empty());
  EXPECT_GT(more.front().seq, taken.back().seq);
  spool.reset();
  EXPECT_EQ(All(*OpenSpool(limits)), more);
}

TEST_F(SpoolFullTest, AFullDiskIs61AndEveryFieldTakenBeforeIsKept) {
  std::filesystem::create_directories(folder_);
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  }
  mounted_ = true;
  const SpoolLimits limits{std::uint64_t{1} << 30, 16384};  // the disk fills first
  auto spool = OpenSpool(limits);
  ASSERT_TRUE(spool);
  std::vector<SpoolEntry> taken;
  const host::SpoolAppend refused = FillUp(*spool, taken);
  EXPECT_EQ(refused.runTimeError, 61);
  EXPECT_EQ(refused.errnoValue, ENOSPC);
  EXPECT_EQ(refused.cause, std::string("spool ").append(folder_).append(": No space left on device"));
  EXPECT_GT(taken.size(), 100u);
  EXPECT_EQ(spool->Append(TimeOf(0), std::string(200, 'x')).runTimeError, 61);  // again, nothing taken by it
  EXPECT_EQ(All(*spool), taken);
  spool.reset();

  spool = OpenSpool(limits);
  ASSERT_TRUE(spool);
  EXPECT_EQ(All(*spool), taken);
  // Room again once the acknowledged segments are gone.
  for (const SpoolEntry& entry : taken) EXPECT_EQ(spool->Retire(entry.seq), 0);
  const host::SpoolAppend after = spool->Append(TimeOf(1), "after");
  ASSERT_TRUE(after) << after.cause;
  EXPECT_GT(after.seq, taken.back().seq);
}

}  // namespace
}  // namespace scanpipe::testing
