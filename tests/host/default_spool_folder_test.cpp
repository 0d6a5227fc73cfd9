// Where the spool is when the command does not say: systemd's state folder, else root's under
// /var/lib, else the user's XDG state folder.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/host/spool/default_spool_folder.h"

namespace scanpipe::host {
namespace {

TEST(DefaultSpoolFolderTest, FromTheServiceTheUserOrRoot) {
  struct Case {
    SpoolFolderPlaces places;
    const char* folder;
  };
  const Case cases[] = {
      {{"/var/lib/scanpipe", "/home/ann/.state", "/home/ann", false}, "/var/lib/scanpipe/spool"},
      {{"/var/lib/scanpipe:/var/lib/other", nullptr, nullptr, true}, "/var/lib/scanpipe/spool"},
      {{"/var/lib/private/scanpipe", nullptr, nullptr, true}, "/var/lib/private/scanpipe/spool"},
      {{nullptr, "/home/ann/.state", "/home/ann", false}, "/home/ann/.state/scanpipe/spool"},
      {{"", "/home/ann/.state", "/home/ann", false}, "/home/ann/.state/scanpipe/spool"},
      {{nullptr, "relative/state", "/home/ann", false}, "/home/ann/.local/state/scanpipe/spool"},
      {{nullptr, "", "/home/ann", false}, "/home/ann/.local/state/scanpipe/spool"},
      {{nullptr, nullptr, "/home/ann", false}, "/home/ann/.local/state/scanpipe/spool"},
      {{nullptr, "/root/.state", "/root", true}, "/var/lib/scanpipe/spool"},
      {{nullptr, nullptr, nullptr, false}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DefaultSpoolFolder(c.places), c.folder);
}

// A user's run without HOME (a unit's User= without a login) finds its home in the password
// database; a root run or one that names its state folder never needs it.
TEST(DefaultSpoolFolderTest, AUserWithoutHomeHasTheOneThePasswordDatabaseNames) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root, to be a user whose home the database names";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  const std::string expected = std::string(nobody->pw_dir) + "/.local/state/scanpipe/spool";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  // A child of its own: the user and the environment are changed for good.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(gid) != 0 || ::setuid(uid) != 0) std::_Exit(3);
    ::unsetenv("HOME");
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("STATE_DIRECTORY");
    std::_Exit(DefaultSpoolFolder() == expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace scanpipe::host
