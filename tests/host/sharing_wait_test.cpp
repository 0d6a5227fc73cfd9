// A destination another program holds: the open waits for it a few seconds, as DOS retries a
// sharing conflict, and goes through once the holder lets go within that time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/dos.h"
#include "platform/host/files/host_dos_files.h"
#include "platform/sim/sim_pc.h"

namespace scanpipe::host {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TEST(SharingWaitTest, AHolderThatLetsGoWithinTheWaitLetsTheOpenThrough) {
  const fs::path root = fs::temp_directory_path() / ("scanpipe-sharing-wait-" + std::to_string(::getpid()));
  fs::create_directories(root);
  std::ofstream(root / "SCAN.TXT") << "theirs\r\n";
  sim::SimPc machine;
  HostDosFiles files(machine.cpu, root);
  const auto name = reinterpret_cast<const std::uint8_t*>("SCAN.TXT");
  // Let go within the wait: the open goes through once the holder has let go.
  {
    const int held = ::open((root / "SCAN.TXT").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    constexpr auto kHeldFor = std::chrono::milliseconds(600);
    std::thread holder([&] {
      std::this_thread::sleep_for(kHeldFor);
      ::close(held);
    });
    const auto start = Clock::now();
    const auto opened = files.Open(name, 1);
    EXPECT_GE(Clock::now() - start, kHeldFor - std::chrono::milliseconds(50));
    holder.join();
    ASSERT_TRUE(opened.ok());
    EXPECT_TRUE(files.Close(opened.value()).ok());
  }
  // Held throughout: a sharing violation, once the wait is over.
  const int held = ::open((root / "SCAN.TXT").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const auto start = Clock::now();
  const auto refused = files.Open(name, 1);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2900)) << "gave up before the wait was over";
  ::close(held);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), platform::dos_error::kSharingViolation);
  fs::remove_all(root);
}

}  // namespace
}  // namespace scanpipe::host
