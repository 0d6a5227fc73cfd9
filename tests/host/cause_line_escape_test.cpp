// The cause line names what failed as it was given, a name's control characters shown escaped:
// a name cannot move the cursor, ring the bell or retitle the terminal it is reported on.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/host/support/scanpipe_process.h"

namespace scanpipe::testing {
namespace {

TEST(CauseLineEscapeTest, ANamesControlCharactersAreShownEscaped) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("scanpipe-cause-escape-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string device = (folder / "absent\x1b]0;owned\a\x7f\xc2\x9b""2J\xc2\x80\xc2\x9f\xc2\xa0").string();
  const struct {
    const char* what;
    std::string command;
    std::string cause;
  } cases[] = {
      {"a device path", "COM1,SCAN.TXT",
       // C1 is C2 80 to C2 9F in UTF-8; C2 A0 (a no-break space) is a character.
       "COM1 is " + (folder / "absent\\x1b]0;owned\\x07\\x7f\\xc2\\x9b2J\\xc2\\x80\\xc2\\x9f\xc2\xa0").string() +
           ": No such file or directory"},
      // The capture opens the destination first, so the missing device is not reached.
      {"a destination", "COM1,nowhere\x1b[31m\x01\\scan.txt", "NOWHERE\\x1b[31M\\x01\\SCAN.TXT: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScanpipeProcess run({.arguments = {"-n", "1", c.command},
                         .environment = {{"SCANPIPE_COM1", device}},
                         .workingDirectory = folder,
                         .standardErrorPipe = true});
    EXPECT_TRUE(run.WaitForExit() > 0);
    EXPECT_EQ(run.errorPiped(), "scanpipe: " + c.cause + "\n");
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace scanpipe::testing
