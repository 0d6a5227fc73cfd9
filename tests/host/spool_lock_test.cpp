// One run per spool: a second one, in another process or the same, is refused with the holder
// named, and the spool is free again as soon as its holder ends, SIGKILL included.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/host/spool_fixture.h"

namespace scanpipe::testing {
namespace {

class SpoolLockTest : public SpoolFixture {
 protected:
  void TearDown() override {
    if (holder_ > 0) {
      ::kill(holder_, SIGKILL);
      ::waitpid(holder_, nullptr, 0);
    }
    SpoolFixture::TearDown();
  }
  // Another process that opens the spool and holds it until it is killed.
  void StartHolder() {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    holder_ = ::fork();
    ASSERT_GE(holder_, 0);
    if (holder_ == 0) {
      ::close(ready[0]);
      const host::SpoolOpen open = host::Spool::Open(folder_);
      const char answer = open.spool ? 'y' : 'n';
      if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');
  }
  void Kill() {
    ::kill(holder_, SIGKILL);
    ::waitpid(holder_, nullptr, 0);
    holder_ = -1;
  }

  pid_t holder_ = -1;
};

TEST_F(SpoolLockTest, ASecondRunIsRefusedNamingTheHolderUntilItIsKilled) {
  StartHolder();
  const host::SpoolOpen refused = host::Spool::Open(folder_);
  EXPECT_FALSE(refused.spool);
  EXPECT_EQ(refused.errnoValue, EWOULDBLOCK);
  EXPECT_EQ(refused.cause, std::string("spool ")
                               .append(folder_)
                               .append(" is in use by another run (PID ")
                               .append(std::to_string(holder_))
                               .append(")"));
  Kill();
  EXPECT_TRUE(OpenSpool());
}

TEST_F(SpoolLockTest, TwoSpoolsOfOneProcessOnOneFolder) {
  auto first = OpenSpool();
  ASSERT_TRUE(first);
  EXPECT_FALSE(host::Spool::Open(folder_).spool);
  first.reset();
  EXPECT_TRUE(OpenSpool());
}

}  // namespace
}  // namespace scanpipe::testing
