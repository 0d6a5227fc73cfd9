// A run whose address space is too small for its start: the start-up memory check's message and
// exit status 1, never an abort, and nothing opened.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/scanpipe_process.h"

namespace scanpipe::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // its shadow memory takes far more than any limit tried here
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

constexpr const char* kPrlimit = "/usr/bin/prlimit";
constexpr int kTooBig = 1;
constexpr int kLoaderFailed = 127;  // the dynamic loader could not map the program
constexpr int kSegfault = 128 + 11;
constexpr int kTimedOut = 24;       // the run started, opened its port and waited its -t

// From below what the loader needs to well above what a run needs, in steps smaller than the
// span in which the loader succeeds and the start's memory does not.
constexpr long kFromKiB = 512;
constexpr long kToKiB = 8192;
constexpr long kStepKiB = 64;

TEST(OutOfMemoryTest, AnAddressSpaceTooSmallToStartIsTheStartupMessageNotAnAbort) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer cannot start under an address-space limit";
  if (!std::filesystem::exists(kPrlimit)) GTEST_SKIP() << "needs prlimit (util-linux)";
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("scanpipe-out-of-memory-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  PseudoTerminal device;
  std::set<int> seen;
  for (long kib = kFromKiB; kib <= kToKiB; kib += kStepKiB) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    ScanpipeProcess run({.arguments = {"-t", "0.05", "COM1,SCAN.TXT"},
                         .environment = {{"SCANPIPE_COM1", device.slaveName()}},
                         .standardOutput = StandardOutput::kPipe,
                         .workingDirectory = folder,
                         .standardErrorPipe = true,
                         .wrapper = {kPrlimit, "--as=" + std::to_string(kib * 1024)}});
    const std::optional<int> status = run.WaitForExit();
    ASSERT_TRUE(status.has_value());
    // Below what the kernel needs to set up the program none of its code runs.
    if (seen.empty() && *status == kSegfault) continue;
    seen.insert(*status);
    if (*status == kTooBig) {
      EXPECT_EQ(run.piped(), "Program too big");
      EXPECT_EQ(run.errorPiped(), "scanpipe: not enough memory to start\n");
      EXPECT_FALSE(std::filesystem::exists(folder / "SCAN.TXT"));
    } else {
      EXPECT_TRUE(*status == kLoaderFailed || *status == kTimedOut) << "exit " << *status << ": " << run.errorPiped();
    }
  }
  EXPECT_TRUE(seen.count(kTooBig)) << "no limit left the start short of memory";
  EXPECT_TRUE(seen.count(kTimedOut)) << "no limit let a run start";
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace scanpipe::testing
