// Two programs making one file: an open that found nothing, then the file made and held by
// another program before the create. The create takes the file that now stands, never empties it
// before this run holds it, and makes no second entry beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/dos.h"
#include "platform/host/files/host_dos_files.h"
#include "platform/sim/sim_pc.h"

namespace scanpipe::host {
namespace {

namespace fs = std::filesystem;

const std::uint8_t* Name(const char* name) { return reinterpret_cast<const std::uint8_t*>(name); }

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CreateRaceTest, AFileMadeAndHeldBetweenTheOpenAndTheCreateIsWaitedForNotEmptied) {
  const fs::path root = fs::temp_directory_path() / ("scanpipe-create-race-" + std::to_string(::getpid()));
  fs::create_directories(root);
  sim::SimPc machine;
  HostDosFiles files(machine.cpu, root);
  const auto missed = files.Open(Name("SCAN.TXT"), 1);
  ASSERT_FALSE(missed.ok());
  ASSERT_EQ(missed.error(), platform::dos_error::kFileNotFound);

  std::ofstream(root / "SCAN.TXT", std::ios::binary) << "theirs\r\n";
  const int held = ::open((root / "SCAN.TXT").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const auto waited = files.Create(Name("SCAN.TXT"), 0);
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error(), platform::dos_error::kSharingViolation);
  EXPECT_EQ(Contents(root / "SCAN.TXT"), "theirs\r\n") << "emptied while another program held it";
  ::close(held);

  const auto created = files.Create(Name("SCAN.TXT"), 0);
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(Contents(root / "SCAN.TXT"), "") << "the create empties the file once it holds it";
  ASSERT_TRUE(files.Close(created.value()).ok());
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
  fs::remove_all(root);
}

}  // namespace
}  // namespace scanpipe::host
