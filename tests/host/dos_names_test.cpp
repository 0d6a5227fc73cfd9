#include "platform/host/files/dos_names.h"

#include "platform/host/files/code_page_437.h"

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

// A current folder that could not be found (removed under the run) is no reason to write in the
// root instead: relative names lead nowhere, devices and absolute names still resolve.
TEST_F(DosNamesTest, WithoutACurrentFolderOnlyDevicesAndAbsoluteNamesResolve) {
  const auto resolve = [&](const std::string& name) {
    return ResolveDosName(root_, {}, reinterpret_cast<const std::uint8_t*>(name.c_str()));
  };
  EXPECT_EQ(resolve("SCAN.TXT").error, 0x03);
  EXPECT_EQ(resolve("..\\LOGS\\SCAN.TXT").error, 0x03);
  EXPECT_EQ(resolve("NUL").device, DosDevice::kNul);
  EXPECT_EQ(resolve("\\LOGS\\SCAN.TXT").hostPath, root_ / "Logs/scan.txt");
}

}  // namespace
}  // namespace scanpipe::host

namespace scanpipe::host {
namespace {

// Names reach DOS in code page 437 and the host's folders in UTF-8: "äpfel" typed on Linux is
// 84h to the program, upper-cased to 8Eh, and names "Äpfel" again on the disk.
TEST_F(DosNamesTest, NamesCrossBetweenTheCodePageAndUtf8) {
  EXPECT_EQ(Utf8ToCp437("\xC3\xA4pfel \xE2\x82\xAC"), "\x84pfel \xE2\x82\xAC");
  EXPECT_EQ(Cp437ToUtf8("\x8E" "PFEL"), "\xC3\x84PFEL");
  std::ofstream(root_ / "work" / "\xC3\xA4pfel.txt") << "x";
  const DosName existing = Resolve("\x8E" "PFEL.TXT");
  EXPECT_TRUE(existing.exists);
  EXPECT_EQ(existing.hostPath, root_ / "work" / "\xC3\xA4pfel.txt");
  EXPECT_EQ(Resolve("\x99L.TXT").hostPath, root_ / "work" / "\xC3\x96L.TXT");
}

}  // namespace
}  // namespace scanpipe::host

namespace scanpipe::host {
namespace {

// A folder of thousands of entries is listed in several reads: a name matches the entry that
// differs only in case wherever it lies, the first in byte order among several, and one that
// matches none stays new with the spelling given.
TEST_F(DosNamesTest, ALargeFolderStillGivesTheEntryThatDiffersOnlyInCase) {
  const fs::path folder = root_ / "work" / "Many";
  fs::create_directories(folder);
  for (int i = 0; i < 6000; ++i) std::ofstream(folder / ("entry-with-a-longish-name-" + std::to_string(i) + ".dat"));
  for (const char* name : {"Middle.Txt", "zz-last.txt", "aB.log", "Ab.log", "\xC3\xB6l-\xC3\xA4pfel.txt"}) {
    std::ofstream(folder / name) << "x";
  }
  struct Case {
    std::string name;
    std::string entry;
    bool exists;
  } const cases[] = {
      {"MIDDLE.TXT", "Middle.Txt", true},
      {"ZZ-LAST.TXT", "zz-last.txt", true},
      {"ENTRY-WITH-A-LONGISH-NAME-4321.DAT", "entry-with-a-longish-name-4321.dat", true},
      {"AB.LOG", "Ab.log", true},
      {"\x99L-\x8EPFEL.TXT", "\xC3\xB6l-\xC3\xA4pfel.txt", true},
      {"MIDDLE.TX", "MIDDLE.TX", false},
      {"NEW.TXT", "NEW.TXT", false},
  };
  for (const Case& c : cases) {
    const DosName resolved = Resolve("MANY\\" + c.name);
    EXPECT_EQ(resolved.error, 0) << c.name;
    EXPECT_EQ(resolved.exists, c.exists) << c.name;
    EXPECT_EQ(resolved.hostPath, folder / c.entry) << c.name;
  }
}

}  // namespace
}  // namespace scanpipe::host
