// Where the spool is when the command does not say: systemd's state folder, else root's under
// /var/lib, else the user's XDG state folder.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace scanpipe::host
