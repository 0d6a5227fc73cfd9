// The capture's groups in a real spool: each kept with its provenance and where its lines go,
// handed on only once confirmed, given back in order by the next run; a full spool refuses with
// 61 and notes why for the diagnostic line. And what a kill between the keep and the confirmation
// leaves: the next open keeps the records whose lines stand in the destination file and drops
// the first that is missing and all after it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/host/process/failure_cause.h"
#include "platform/host/spool/record_checksum.h"
#include "publishing/spool_journal.h"
#include "tests/host/spool_fixture.h"

namespace scanpipe::testing {
namespace {

class SpoolJournalTest : public SpoolFixture {
 protected:
  static Text TextOf(const std::string& text) { return Text(text.begin(), text.end()); }
  static JournalRecord Record(const std::string& field, int n) { return {TextOf(field), TimeOf(n), TextOf(field + "\r\n")}; }
  publishing::FieldProvenance provenance_{"COM2", "/dev/ttyUSB0", "till-3"};
};

TEST_F(SpoolJournalTest, GroupsAreKeptWithTheirProvenanceHandedOnWhenConfirmedAndAFullSpoolRefusesWith61) {
  host::ClearFailureCause();
  std::vector<host::SpoolEntry> handed;
  {
    auto spool = OpenSpool(host::SpoolLimits{4096, 1024});
    publishing::SpoolJournal journal(*spool, provenance_, [&](const host::SpoolEntry& entry) { handed.push_back(entry); });
    std::uint8_t refused = 0;
    for (int n = 1; n < 1000 && refused == 0; n += 2) {
      const std::string field = std::string(100, 'x').append("\x81\xFE").append(std::to_string(n));
      refused = journal.Keep({Record(field, n), Record(field + "b", n + 1)}, std::nullopt);
      if (refused != 0) break;
      EXPECT_EQ(handed.size(), static_cast<std::size_t>(n - 1)) << "handed on before its confirmation";
      EXPECT_TRUE(spool->Unretired(0, SIZE_MAX).size() == handed.size()) << "sent before its confirmation";
      journal.Confirm();
      EXPECT_EQ(journal.lastSeq(), handed.size());
    }
    EXPECT_EQ(refused, 61);
    ASSERT_TRUE(host::FailureCause().has_value());
    EXPECT_EQ(*host::FailureCause(), std::string("spool ").append(folder_).append(" is full (4096 bytes)"));
  }
  host::ClearFailureCause();
  ASSERT_FALSE(handed.empty());
  EXPECT_EQ(handed[0].port, "COM2");
  EXPECT_EQ(handed[0].device, "/dev/ttyUSB0");
  EXPECT_EQ(handed[0].host, "till-3");
  EXPECT_EQ(All(*OpenSpool(host::SpoolLimits{4096, 1024})), handed) << "the next run is given every record as kept";
}

TEST_F(SpoolJournalTest, ADroppedGroupIsNeitherHandedOnNorThereForTheNextRun) {
  std::vector<host::SpoolEntry> handed;
  auto fields = [&] {
    std::vector<std::string> all;
    for (const host::SpoolEntry& entry : All(*OpenSpool())) all.push_back(entry.field);
    return all;
  };
  {
    auto spool = OpenSpool();
    publishing::SpoolJournal journal(*spool, provenance_, [&](const host::SpoolEntry& entry) { handed.push_back(entry); });
    ASSERT_EQ(journal.Keep({Record("A", 1)}, std::nullopt), 0);
    journal.Confirm();
    ASSERT_EQ(journal.Keep({Record("B", 2), Record("C", 3)}, std::nullopt), 0);
    journal.Drop();
  }
  EXPECT_EQ(fields(), (std::vector<std::string>{"A"}));
  {
    auto spool = OpenSpool();
    publishing::SpoolJournal journal(*spool, provenance_, [&](const host::SpoolEntry& entry) { handed.push_back(entry); });
    ASSERT_EQ(journal.Keep({Record("D", 4)}, std::nullopt), 0);
    journal.Confirm();
  }
  EXPECT_EQ(fields(), (std::vector<std::string>{"A", "D"}));
  EXPECT_EQ(All(*OpenSpool()), handed);
}

// A group kept and never confirmed (the run killed between), its lines "A1" "B2" "C3" meant for
// the end of a destination that held "old\r\n"; what the destination holds then decides.
TEST_F(SpoolJournalTest, AfterAKillBeforeTheConfirmationOnlyTheRecordsWhoseLinesStandInTheDestinationStay) {
  const std::string old = "old\r\n";
  struct Case {
    const char* what;
    std::string destination;  // its bytes after the kill; "<missing>", "<link>", "<fifo>"
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"all three written", old + "A1\r\nB2\r\nC3\r\n", {"Z0", "A1", "B2", "C3"}},
      {"the kill came after the first write", old + "A1\r\n", {"Z0", "A1"}},
      {"the second line cut short", old + "A1\r\nB2", {"Z0", "A1"}},
      {"none written", old, {"Z0"}},
      {"other bytes where the first belongs", old + "A9\r\nB2\r\nC3\r\n", {"Z0"}},
      {"the destination removed", "<missing>", {"Z0"}},
      {"a link at its name", "<link>", {"Z0"}},
      {"a FIFO at its name", "<fifo>", {"Z0"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string folder = scratch_ + "/spool-" + std::to_string(i);
    const std::string destination = scratch_ + "/scan-" + std::to_string(i) + ".txt";
    std::ofstream(destination, std::ios::binary) << old;
    {
      auto spool = OpenSpool(folder);
      publishing::SpoolJournal journal(*spool, provenance_);
      journal.SetDiskFileLookup([&](std::uint16_t) {
        return std::optional<host::DestinationLine>({destination, std::filesystem::file_size(destination), 0, 0});
      });
      ASSERT_EQ(journal.Keep({Record("Z0", 0)}, std::nullopt), 0);  // a device's: nothing to check
      journal.Confirm();
      ASSERT_EQ(journal.Keep({Record("A1", 1), Record("B2", 2), Record("C3", 3)}, std::uint16_t{5}), 0);
      // Killed here: closing the spool confirms nothing, so it is left as a kill leaves it.
    }
    std::filesystem::remove(destination);
    if (c.destination == "<link>") {
      std::ofstream(destination + ".real", std::ios::binary) << old << "A1\r\nB2\r\nC3\r\n";
      std::filesystem::create_symlink(destination + ".real", destination);
    } else if (c.destination == "<fifo>") {
      ASSERT_EQ(::mkfifo(destination.c_str(), 0600), 0);
    } else if (c.destination != "<missing>") {
      std::ofstream(destination, std::ios::binary) << c.destination;
    }
    std::vector<std::string> fields;
    {
      auto spool = OpenSpool(folder);
      ASSERT_TRUE(spool);
      for (const host::SpoolEntry& entry : All(*spool)) fields.push_back(entry.field);
      EXPECT_EQ(fields, c.kept);
      // The next record takes the first seq dropped, and all stays as it is at the next open.
      ASSERT_TRUE(spool->Append(TimeOf(9), "next"));
    }
    auto spool = OpenSpool(folder);
    const std::vector<host::SpoolEntry> all = All(*spool);
    ASSERT_EQ(all.size(), c.kept.size() + 1);
    EXPECT_EQ(all.back().field, "next");
    EXPECT_EQ(all.back().seq, c.kept.size() + 1);
  }
}

// Once confirmed, a group is the spool's whatever becomes of the destination file afterwards.
TEST_F(SpoolJournalTest, AConfirmedGroupStaysWhenTheDestinationIsGoneAtTheNextOpen) {
  const std::string destination = scratch_ + "/scan.txt";
  std::ofstream(destination, std::ios::binary) << "A1\r\nB2\r\n";
  {
    auto spool = OpenSpool();
    publishing::SpoolJournal journal(*spool, provenance_);
    journal.SetDiskFileLookup([&](std::uint16_t) { return std::optional<host::DestinationLine>({destination, 0, 0, 0}); });
    ASSERT_EQ(journal.Keep({Record("A1", 1), Record("B2", 2)}, std::uint16_t{5}), 0);
    journal.Confirm();
  }
  std::filesystem::remove(destination);  // rotated away, say
  std::vector<std::string> fields;
  for (const host::SpoolEntry& entry : All(*OpenSpool())) fields.push_back(entry.field);
  EXPECT_EQ(fields, (std::vector<std::string>{"A1", "B2"}));
}

}  // namespace
}  // namespace scanpipe::testing
