#include "platform/host/dos_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace scanpipe::host {
namespace {

namespace fs = std::filesystem;

// root/work is the current folder; root/Logs/scan.txt and root/work/Old exist.
class DosNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("scanpipe-names-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_ / "work" / "Old");
    fs::create_directories(root_ / "Logs");
    std::ofstream(root_ / "Logs" / "scan.txt") << "x";
  }
  void TearDown() override { fs::remove_all(root_); }

  DosName Resolve(const std::string& name) {
    return ResolveDosName(root_, root_ / "work", reinterpret_cast<const std::uint8_t*>(name.c_str()));
  }

  fs::path root_;
};

TEST_F(DosNamesTest, RelativeNamesStartFromTheCurrentFolderAndAbsoluteOnesFromTheRoot) {
  struct Case {
    std::string name;
    fs::path expected;  // below the root
    bool exists;
  } const cases[] = {
      {"SCAN.TXT", "work/SCAN.TXT", false},
      {"OLD\\NEW.TXT", "work/Old/NEW.TXT", false},
      {"..\\LOGS\\SCAN.TXT", "Logs/scan.txt", true},
      {"../logs/Scan.Txt", "Logs/scan.txt", true},
      {"\\LOGS\\SCAN.TXT", "Logs/scan.txt", true},
      {"/Logs/scan.txt", "Logs/scan.txt", true},
      {"OLD\\..\\..\\LOGS\\SCAN.TXT", "Logs/scan.txt", true},
  };
  for (const Case& c : cases) {
    const DosName resolved = Resolve(c.name);
    EXPECT_EQ(resolved.error, 0) << c.name;
    EXPECT_EQ(resolved.hostPath, root_ / c.expected) << c.name;
    EXPECT_EQ(resolved.exists, c.exists) << c.name;
  }
}

TEST_F(DosNamesTest, NothingLiesAboveTheRoot) {
  EXPECT_EQ(Resolve("..\\..\\SCAN.TXT").error, 0x03);
  EXPECT_EQ(Resolve("\\..\\SCAN.TXT").error, 0x03);
}

}  // namespace
}  // namespace scanpipe::host
