// The spool: what is appended stays until it is retired, is given again in order (in the same
// run after a reconnect, and by the next run on the folder), and its sequence numbers are never
// used twice, whatever was retired and compacted away.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <span>
#include <sstream>

#include "platform/host/spool/spool_record.h"
#include "tests/host/spool_fixture.h"

namespace scanpipe::testing {
namespace {

using host::Spool;
using host::SpoolEntry;
using host::SpoolLimits;

class SpoolTest : public SpoolFixture {
 protected:
  // Steps: "aN" appends N fields, "rS" retires seq S, "o" closes the spool and opens it again.
  void Run(const std::string& steps, SpoolLimits limits) {
    spool_ = OpenSpool(limits);
    std::istringstream words(steps);
    std::string step;
    while (words >> step) {
      const int value = step.size() > 1 ? std::stoi(step.substr(1)) : 0;
      if (step[0] == 'a') {
        for (int i = 0; i < value; ++i) Append();
      } else if (step[0] == 'r') {
        EXPECT_EQ(spool_->Retire(static_cast<std::uint64_t>(value)), 0);
      } else {
        spool_.reset();
        spool_ = OpenSpool(limits);
      }
    }
  }
  std::uint64_t Append() {
    const int n = static_cast<int>(appended_.size()) + 1;
    SpoolEntry entry{0, TimeOf(n), std::string("field ").append(std::to_string(n))};
    const host::SpoolAppend appended = spool_->Append(entry.completed, entry.field);
    EXPECT_TRUE(appended) << appended.cause;
    entry.seq = appended.seq;
    appended_.push_back(entry);
    return appended.seq;
  }
  const SpoolEntry& AppendedAs(std::uint64_t seq) const {
    for (const SpoolEntry& entry : appended_) {
      if (entry.seq == seq) return entry;
    }
    static const SpoolEntry none;
    return none;
  }

  std::unique_ptr<Spool> spool_;
  std::vector<SpoolEntry> appended_;
};

// "field N" takes 83 bytes as a record: two to a segment.
constexpr SpoolLimits kTwoToASegment{4096, 166};

TEST_F(SpoolTest, AppendRetireReopenTable) {
  struct Case {
    const char* steps;
    std::vector<std::uint64_t> unretired;
    std::uint64_t nextSeq;
  };
  const Case cases[] = {
      {"a3", {1, 2, 3}, 4},
      {"a3 o", {1, 2, 3}, 4},
      {"a3 r1", {2, 3}, 4},
      {"a3 r1 o", {2, 3}, 4},
      {"a3 r1 r1 r0 r9", {2, 3}, 4},             // retired twice, never appended: no change
      {"a3 r2", {1, 3}, 4},                      // out of turn: in this run only
      {"a3 r2 o", {1, 2, 3}, 4},
      {"a3 r2 r1 o", {3}, 4},                    // the prefix reaches past the one retired ahead
      {"a3 r3 r2 r1 o", {}, 4},
      {"a4 r1 r2 r3 r4 o o", {}, 5},
      {"a5 r1 r2 r3 o a2 r4 o", {5, 6, 7}, 8},
      {"a2 o a2 o a2", {1, 2, 3, 4, 5, 6}, 7},
  };
  for (const SpoolLimits& limits : {SpoolLimits{}, kTwoToASegment}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.steps).append(limits.segmentBytes == 118 ? ", two to a segment" : ""));
      std::filesystem::remove_all(folder_);
      appended_.clear();
      Run(c.steps, limits);
      const std::vector<SpoolEntry> unretired = All(*spool_);
      EXPECT_EQ(Seqs(unretired), c.unretired);
      EXPECT_EQ(spool_->unretiredCount(), c.unretired.size());
      for (const SpoolEntry& entry : unretired) EXPECT_EQ(entry, AppendedAs(entry.seq));
      EXPECT_EQ(Append(), c.nextSeq);
    }
  }
}

TEST_F(SpoolTest, AReplayPagesThroughTheUnretiredInOrder) {
  Run("a6 r1 r4", {});
  EXPECT_EQ(Seqs(spool_->Unretired(0, 2)), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(Seqs(spool_->Unretired(3, 2)), (std::vector<std::uint64_t>{5, 6}));
  EXPECT_EQ(Seqs(spool_->Unretired(6, 2)), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(Seqs(spool_->Unretired(0, 0)), (std::vector<std::uint64_t>{}));
}

TEST_F(SpoolTest, RetiredSegmentsAreRemovedAndTheirRoomGivenBack) {
  Run("a9", kTwoToASegment);
  EXPECT_EQ(SegmentFiles(folder_).size(), 5u);
  const std::uint64_t held = spool_->bytesHeld();
  for (std::uint64_t seq = 1; seq <= 5; ++seq) EXPECT_EQ(spool_->Retire(seq), 0);
  // 1-2 and 3-4 all retired; 6 not yet
  EXPECT_EQ(SegmentFiles(folder_), (std::vector<std::string>{"00000000000000000005.seg", "00000000000000000007.seg",
                                                              "00000000000000000009.seg"}));
  EXPECT_EQ(spool_->bytesHeld(), held - 4 * 83);
  for (std::uint64_t seq = 6; seq <= 9; ++seq) EXPECT_EQ(spool_->Retire(seq), 0);
  EXPECT_EQ(SegmentFiles(folder_), (std::vector<std::string>{"00000000000000000009.seg"}));  // still written to
  EXPECT_EQ(Append(), 10u);  // fills it
  EXPECT_EQ(spool_->Retire(10), 0);
  EXPECT_EQ(Append(), 11u);  // begins the next, and the full one goes
  EXPECT_EQ(SegmentFiles(folder_), (std::vector<std::string>{"00000000000000000011.seg"}));
}

// The seqs go on from the retired mark when no segment is left to tell the last one: here the
// full segment is closed for a field too long for the spool and, all retired, removed.
TEST_F(SpoolTest, TheSeqsGoOnWhenEverySegmentIsGone) {
  Run("a4 r1 r2 r3 r4", kTwoToASegment);
  EXPECT_EQ(spool_->Append(TimeOf(5), std::string(5000, 'x')).runTimeError, 61);
  EXPECT_EQ(SegmentFiles(folder_), std::vector<std::string>{});
  spool_.reset();
  spool_ = OpenSpool(kTwoToASegment);
  EXPECT_EQ(Append(), 5u);
}

// The longest field a spool takes is kLongestSpooledField bytes; one byte more is refused, as a
// full spool refuses, and takes no seq.
TEST_F(SpoolTest, AFieldOfTheLongestLengthIsKeptAndOneLongerRefused) {
  auto spool = OpenSpool();
  const host::SpoolAppend longest = spool->Append(TimeOf(1), std::string(host::kLongestSpooledField, 'x'));
  EXPECT_TRUE(longest) << longest.cause;
  EXPECT_EQ(spool->Append(TimeOf(2), std::string(host::kLongestSpooledField + 1, 'x')).runTimeError, 61);
  spool.reset();
  const std::vector<SpoolEntry> all = All(*OpenSpool());
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].field.size(), host::kLongestSpooledField);
  EXPECT_EQ(OpenSpool()->Append(TimeOf(3), "next").seq, 2u);
}

TEST_F(SpoolTest, TheIdIsMadeOnceAFolderAndKept) {
  const std::string first = OpenSpool()->id();
  EXPECT_EQ(first.size(), 16u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(OpenSpool()->id(), first);
  EXPECT_NE(OpenSpool(folder_ + "-other")->id(), first);
}

TEST_F(SpoolTest, AFolderThatIsNoSpoolIsRefusedWithItsCause) {
  OpenSpool();
  std::filesystem::resize_file(folder_ + "/id", 5);  // a damaged id would give re-sent fields new ids
  host::SpoolOpen open = Spool::Open(folder_);
  EXPECT_FALSE(open.spool);
  EXPECT_EQ(open.cause, std::string("spool ").append(folder_).append(": its file id holds no spool id"));

  const std::string file = scratch_ + "/file";
  std::ofstream(file) << "x";
  open = Spool::Open(file + "/spool");
  EXPECT_FALSE(open.spool);
  EXPECT_EQ(open.errnoValue, ENOTDIR);
  EXPECT_EQ(open.cause, std::string("spool ").append(file).append("/spool: Not a directory"));
}

// The retired mark is written to its two slots in turn, within a run as across an open: a write
// a power loss garbled costs the last retirement (sent again), never the ones recorded before it.
TEST_F(SpoolTest, AGarbledLastMarkFallsBackToTheOneBefore) {
  for (const char* script : {"a6 r1 r2 o r3", "a6 r1 r2 r3"}) {
    SCOPED_TRACE(script);
    std::filesystem::remove_all(folder_);
    Run(script, {});
    spool_.reset();
    std::fstream mark(folder_ + "/retired", std::ios::in | std::ios::out | std::ios::binary);
    char slots[24];
    ASSERT_TRUE(mark.read(slots, sizeof slots));
    const int newest = slots[0] > slots[12] ? 0 : 12;  // the slot holding 3, the other 2
    ASSERT_EQ(slots[newest], 3);
    mark.seekp(newest + 9);
    mark.put(static_cast<char>(slots[newest + 9] ^ 0x01));
    mark.close();
    EXPECT_EQ(Seqs(All(*OpenSpool())), (std::vector<std::uint64_t>{3, 4, 5, 6}));
  }
}

// A replay that goes on from where the last one stopped reads the segment a stretch at a time:
// a record cut by a stretch's end, one longer than a stretch, and a damaged one at any place
// about a stretch's end are each given (or skipped) as a reading of the whole segment would.
TEST_F(SpoolTest, AReplayGoingOnThroughALargeSegmentGivesEveryEntryOnce) {
  constexpr int kRecords = 150;
  const auto fieldOf = [](int n) {
    // Some far longer than the stretch a replay reads at a time.
    const std::size_t length = n % 50 == 0 ? 150'000 : 1000 + static_cast<std::size_t>(n % 7);
    return std::string("field ").append(std::to_string(n)).append(":").append(length, static_cast<char>('a' + n % 26));
  };
  // 0: no damage; else the record whose field is hit, about the first and third stretch's ends.
  for (const int damaged : {0, 55, 58, 60, 61, 63, 66, 120, 122, 124}) {
    SCOPED_TRACE("damaged record " + std::to_string(damaged));
    std::filesystem::remove_all(folder_);
    std::vector<SpoolEntry> expected;
    {
      auto spool = OpenSpool(SpoolLimits{std::uint64_t{64} << 20, std::uint64_t{8} << 20});
      for (int n = 1; n <= kRecords; ++n) {
        const host::SpoolAppend appended = spool->Append(TimeOf(n), fieldOf(n));
        ASSERT_TRUE(appended) << appended.cause;
        if (n != damaged) expected.push_back({appended.seq, TimeOf(n), fieldOf(n)});
      }
    }
    const std::vector<std::string> segments = SegmentFiles(folder_);
    ASSERT_EQ(segments.size(), 1u);
    if (damaged != 0) {
      std::fstream segment(folder_ + "/" + segments[0], std::ios::in | std::ios::out | std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(segment)), std::istreambuf_iterator<char>());
      const std::size_t at = bytes.find(fieldOf(damaged));
      ASSERT_NE(at, std::string::npos);
      segment.seekp(static_cast<std::streamoff>(at + 20));
      segment.put('#');
    }
    auto spool = OpenSpool();
    EXPECT_EQ(spool->damage().size(), damaged == 0 ? 0u : 1u);
    for (const std::size_t page : {std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
      SCOPED_TRACE("pages of " + std::to_string(page));
      std::vector<SpoolEntry> given;
      std::uint64_t after = 0;
      for (std::vector<SpoolEntry> next; !(next = spool->Unretired(after, page)).empty();) {
        ASSERT_LE(next.size(), page);
        after = next.back().seq;
        given.insert(given.end(), next.begin(), next.end());
      }
      EXPECT_EQ(given, expected);
      // One back from the last, as a re-send of the newest gives it.
      EXPECT_EQ(Seqs(spool->Unretired(expected.back().seq - 1, 1)), (std::vector<std::uint64_t>{expected.back().seq}));
      // Going back, as after a reconnect, gives the same again from there.
      EXPECT_EQ(Seqs(spool->Unretired(expected[9].seq, 3)),
                (std::vector<std::uint64_t>{expected[10].seq, expected[11].seq, expected[12].seq}));
    }
  }
}

// The acknowledgements that came together, retired at once, as one at a time would: the prefix
// moves past those retired out of turn, and what a retirement has freed is kept across an open.
TEST_F(SpoolTest, RetirementsTakenTogetherActAsOneAtATime) {
  struct Case {
    std::vector<std::uint64_t> retired;
    std::vector<std::uint64_t> unretired;          // in this run
    std::vector<std::uint64_t> unretiredReopened;  // the next
  };
  const Case cases[] = {
      {{1, 2, 3}, {4, 5, 6}, {4, 5, 6}},
      {{3, 1, 2}, {4, 5, 6}, {4, 5, 6}},
      {{2, 3, 5}, {1, 4, 6}, {1, 2, 3, 4, 5, 6}},
      {{2, 9, 0, 1, 1}, {3, 4, 5, 6}, {3, 4, 5, 6}},
      {{}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.retired));
    std::filesystem::remove_all(folder_);
    appended_.clear();
    Run("a6", {});
    EXPECT_EQ(spool_->Retire(std::span<const std::uint64_t>(c.retired)), 0);
    EXPECT_EQ(Seqs(All(*spool_)), c.unretired);
    EXPECT_EQ(spool_->unretiredCount(), c.unretired.size());
    spool_.reset();
    EXPECT_EQ(Seqs(All(*OpenSpool())), c.unretiredReopened);
  }
}

}  // namespace
}  // namespace scanpipe::testing
