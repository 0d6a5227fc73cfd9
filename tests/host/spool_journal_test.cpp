// The capture's records in a real spool: each appended with its completion time and given back
// in order by the next run; a full spool refuses with 61 and notes why for the diagnostic line.
#include <gtest/gtest.h>

#include "publishing/spool_journal.h"
#include "platform/host/process/failure_cause.h"
#include "tests/host/spool_fixture.h"

namespace scanpipe::testing {
namespace {

class SpoolJournalTest : public SpoolFixture {};

Text TextOfString(const std::string& text) { return Text(text.begin(), text.end()); }

TEST_F(SpoolJournalTest, RecordsAreKeptInOrderAndAFullSpoolRefusesWith61) {
  host::ClearFailureCause();
  std::vector<host::SpoolEntry> kept;
  {
    auto spool = OpenSpool(host::SpoolLimits{4096, 1024});
    publishing::SpoolJournal journal(*spool);
    std::uint8_t refused = 0;
    for (int n = 1; n < 1000 && refused == 0; ++n) {
      const std::string field = std::string(100, 'x').append("\x81\xFE").append(std::to_string(n));
      refused = journal.Keep(TextOfString(field), TimeOf(n));
      if (refused == 0) {
        kept.push_back({journal.lastSeq(), TimeOf(n), field});
        EXPECT_EQ(journal.lastSeq(), kept.size());
      }
    }
    EXPECT_EQ(refused, 61);
    ASSERT_TRUE(host::FailureCause().has_value());
    EXPECT_EQ(*host::FailureCause(), std::string("spool ").append(folder_).append(" is full (4096 bytes)"));
  }
  host::ClearFailureCause();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(All(*OpenSpool(host::SpoolLimits{4096, 1024})), kept) << "the next run is given every record";
}

}  // namespace
}  // namespace scanpipe::testing
