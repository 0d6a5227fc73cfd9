// DOS's handle limit on the host: past it a create fails with "too many open files" before it
// touches the disk, so no file is left that the program was told it did not get.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/host/files/host_dos_files.h"
#include "platform/sim/sim_pc.h"

namespace scanpipe::host {
namespace {

namespace fs = std::filesystem;

TEST(HandleLimitTest, ACreatePastTheLimitFailsAndMakesNoFile) {
  const fs::path root = fs::temp_directory_path() / ("scanpipe-handle-limit-" + std::to_string(::getpid()));
  fs::create_directories(root);
  sim::SimPc machine;
  HostDosFiles files(machine.cpu, root);
  std::vector<std::uint16_t> handles;
  for (std::uint16_t i = HostDosFiles::kFirstHandle; i < HostDosFiles::kHandleLimit; ++i) {
    const std::string name = std::string("F").append(std::to_string(i)).append(".TXT");
    const auto created = files.Create(reinterpret_cast<const std::uint8_t*>(name.c_str()), 0);
    ASSERT_TRUE(created.ok()) << name;
    handles.push_back(created.value());
  }
  const auto refused = files.Create(reinterpret_cast<const std::uint8_t*>("EXTRA.TXT"), 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), platform::dos_error::kTooManyOpenFiles);
  EXPECT_FALSE(fs::exists(root / "EXTRA.TXT"));
  for (const std::uint16_t handle : handles) EXPECT_TRUE(files.Close(handle).ok());
  fs::remove_all(root);
}

}  // namespace
}  // namespace scanpipe::host
