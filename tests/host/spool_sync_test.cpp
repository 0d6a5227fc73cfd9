// Each append is on the disk before it returns: a real process's calls traced (the record
// written, then synced, then the caller told; a new segment's name synced in its folder first),
// and the calls made to fail (strace's fault injection): a field that could not be made durable
// is refused with 61 or 57 and is not there afterwards; the ones around it are.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/host/spool_fixture.h"
#include "tests/host/support/child_process.h"

namespace scanpipe::testing {
namespace {

constexpr const char* kStrace = "/usr/bin/strace";

class SpoolSyncTest : public SpoolFixture {
 protected:
  void SetUp() override {
    SpoolFixture::SetUp();
    if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace";
  }
  struct Ran {
    int status = -1;
    std::string output;
    std::vector<std::string> trace;  // one call a line
  };
  Ran Append(const std::vector<std::string>& fields, const std::vector<std::string>& tracing) {
    const std::string output = scratch_ + "/output", trace = scratch_ + "/trace";
    ChildSetup setup;
    setup.argv = {kStrace, "-f", "-qq", "-o", trace};
    setup.argv.insert(setup.argv.end(), tracing.begin(), tracing.end());
    setup.argv.push_back(SCANPIPE_SPOOL_APPENDER_BINARY);
    setup.argv.push_back(folder_);
    setup.argv.insert(setup.argv.end(), fields.begin(), fields.end());
    // LeakSanitizer cannot run under a tracer.
    setup.environment = {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    setup.output = fd;
    Ran ran;
    int status = 0;
    ::waitpid(StartChild(setup), &status, 0);
    ::close(fd);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(output);
    ran.output.assign(std::istreambuf_iterator<char>(in), {});
    std::ifstream calls(trace);
    for (std::string line; std::getline(calls, line);) ran.trace.push_back(line);
    return ran;
  }
};

// Every record written, then synced on the same descriptor, before its seq is printed; the
// segment's name synced (the folder's fsync) before its first record.
TEST_F(SpoolSyncTest, WrittenThenSyncedBeforeTheCallerIsTold) {
  const Ran ran = Append({"A1", "B2", "C3"}, {"-e", "trace=openat,pwrite64,fdatasync,fsync,write"});
  ASSERT_EQ(ran.status, 0) << ran.output;
  EXPECT_EQ(ran.output, "1\n2\n3\n");
  std::string segmentFd, recordFd;
  bool folderSynced = false, written = false, synced = false;
  int told = 0;
  for (const std::string& line : ran.trace) {
    const std::size_t open = line.find("openat(");
    if (open != std::string::npos && line.find(".seg\"") != std::string::npos) {
      EXPECT_NE(line.find("O_CREAT"), std::string::npos) << line;
      segmentFd = line.substr(line.rfind("= ") + 2);
    } else if (!segmentFd.empty() && line.find("fsync(") != std::string::npos) {
      folderSynced = true;
    } else if (line.find("pwrite64(") != std::string::npos && line.find("\"SPR2") != std::string::npos) {
      EXPECT_TRUE(folderSynced) << "a record written before its segment's name was synced";
      recordFd = line.substr(line.find("pwrite64(") + 9, line.find(',') - line.find("pwrite64(") - 9);
      EXPECT_EQ(recordFd, segmentFd);
      written = true;
      synced = false;
    } else if (written && line.find(std::string("fdatasync(").append(recordFd).append(")")) != std::string::npos) {
      synced = true;
    } else if (line.find("write(1,") != std::string::npos) {
      EXPECT_TRUE(written && synced) << "told before the record was synced: " << line;
      written = synced = false;
      ++told;
    }
  }
  EXPECT_EQ(told, 3);
}

TEST_F(SpoolSyncTest, AFieldThatCouldNotBeMadeDurableIsRefusedAndNotThere) {
  struct Case {
    const char* injected;  // into a run on a spool that exists, with no segment yet
    const char* output;
    int status;
    std::vector<std::pair<std::uint64_t, std::string>> kept;
  };
  const std::string cause = std::string(" spool ").append(folder_).append(": ");
  const Case cases[] = {
      // the first fdatasync is the first field's, the second pwrite64 (after the lock's PID) too
      {"fdatasync:error=EIO:when=2", "1\nrefused 57", 57, {{1, "A1"}, {3, "C3"}}},
      // the last field's: nothing after it would write over what its failed append left
      {"fdatasync:error=EIO:when=3", "1\n2\nrefused 57", 57, {{1, "A1"}, {2, "B2"}}},
      {"pwrite64:error=ENOSPC:when=3", "1\nrefused 61", 61, {{1, "A1"}, {3, "C3"}}},
      {"pwrite64:error=EDQUOT:when=2", "refused 61", 61, {{2, "B2"}, {3, "C3"}}},
      {"fsync:error=EIO:when=1", "refused 57", 57, {{1, "B2"}, {2, "C3"}}},  // the new segment's folder sync
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.injected);
    std::filesystem::remove_all(folder_);
    ASSERT_EQ(Append({}, {"-e", "trace=none"}).status, 0);
    const Ran ran = Append({"A1", "B2", "C3"}, {"-e", std::string("inject=").append(c.injected)});
    EXPECT_EQ(ran.status, c.status);
    EXPECT_EQ(ran.output.substr(0, ran.output.find(cause)), c.output) << ran.output;
    std::vector<std::pair<std::uint64_t, std::string>> kept;
    for (const host::SpoolEntry& entry : All(*OpenSpool())) kept.emplace_back(entry.seq, entry.field);
    EXPECT_EQ(kept, c.kept);
  }
}

}  // namespace
}  // namespace scanpipe::testing
