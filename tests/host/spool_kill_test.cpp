// A writing process killed (SIGKILL) at any moment, many times over on one folder: every entry
// whose Append had returned is there after the next open, whole and in order; none that had been
// retired comes back; nothing else shows up as a field.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "tests/host/spool_fixture.h"

namespace scanpipe::testing {
namespace {

constexpr int kRounds = 60;
// Small segments, so that the kills land in rolls and compactions too.
constexpr host::SpoolLimits kLimits{1 << 20, 1024};

std::string FieldOf(int round, int n) {
  return std::string("round ").append(std::to_string(round)).append(" field ").append(std::to_string(n)).append(
      std::string(static_cast<std::size_t>(n % 40), '\xdb'));
}

// The writer: appends, and retires the oldest while more than four wait; each step reported on
// `report` only once the spool's call has returned ("a SEQ N", "r SEQ"), or before it begins
// ("t SEQ": a retirement under way).
[[noreturn]] void Writer(const std::string& folder, int round, int report) {
  host::SpoolOpen open = host::Spool::Open(folder, kLimits);
  if (!open.spool) ::_exit(3);
  std::vector<std::uint64_t> waiting;
  for (const host::SpoolEntry& entry : open.spool->Unretired(0, SIZE_MAX)) waiting.push_back(entry.seq);
  for (int n = 1;; ++n) {
    const host::SpoolAppend appended = open.spool->Append(TimeOf(n), FieldOf(round, n));
    if (!appended) ::_exit(4);
    dprintf(report, "a %llu %d\n", static_cast<unsigned long long>(appended.seq), n);
    waiting.push_back(appended.seq);
    if (waiting.size() > 4) {
      dprintf(report, "t %llu\n", static_cast<unsigned long long>(waiting.front()));
      if (open.spool->Retire(waiting.front()) != 0) ::_exit(5);
      dprintf(report, "r %llu\n", static_cast<unsigned long long>(waiting.front()));
      waiting.erase(waiting.begin());
    }
  }
}

class SpoolKillTest : public SpoolFixture {};

TEST_F(SpoolKillTest, EveryReturnedAppendSurvivesAKillAtAnyMoment) {
  std::mt19937 random(20261224);
  std::map<std::uint64_t, std::string> appended;  // seq -> field
  std::set<std::uint64_t> retiring, retired;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE(std::string("round ").append(std::to_string(round)));
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      ::close(pipe[0]);
      Writer(folder_, round, pipe[1]);
    }
    ::close(pipe[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with " << WEXITSTATUS(status);
    FILE* report = ::fdopen(pipe[0], "r");
    char kind = 0;
    unsigned long long seq = 0;
    while (std::fscanf(report, " %c %llu", &kind, &seq) == 2) {
      if (kind == 'a') {
        int n = 0;
        if (std::fscanf(report, "%d", &n) != 1) break;  // cut off by the kill
        appended[seq] = FieldOf(round, n);
      } else if (kind == 't') {
        retiring.insert(seq);
      } else {
        retired.insert(seq);
      }
    }
    std::fclose(report);

    auto spool = OpenSpool(folder_, kLimits);
    ASSERT_TRUE(spool);
    std::set<std::uint64_t> found;
    std::uint64_t previous = 0;
    for (const host::SpoolEntry& entry : All(*spool)) {
      EXPECT_GT(entry.seq, previous);
      previous = entry.seq;
      found.insert(entry.seq);
      EXPECT_EQ(retired.count(entry.seq), 0u) << "retired " << entry.seq << " came back";
      const auto known = appended.find(entry.seq);
      if (known != appended.end()) {
        EXPECT_EQ(entry.field, known->second) << entry.seq;
      } else {
        // appended, but killed before it was reported: one of the writers' fields all the same
        EXPECT_EQ(entry.field.rfind("round ", 0), 0u) << entry.seq;
      }
    }
    for (const auto& [seqAppended, field] : appended) {
      if (retiring.count(seqAppended) == 0) {
        EXPECT_EQ(found.count(seqAppended), 1u) << "lost " << seqAppended;
      }
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(appended.size(), static_cast<std::size_t>(kRounds));
}

}  // namespace
}  // namespace scanpipe::testing
