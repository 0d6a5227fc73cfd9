// Every case pair of code page 437 that DOS folds, in the caseless match of a name: the seven
// letters with a capital of their own besides a to z, each found from either side, and no other
// byte folded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/host/files/caseless_lookup.h"
#include "platform/host/files/code_page_437.h"

namespace scanpipe::host {
namespace {

namespace fs = std::filesystem;

struct Pair {
  std::uint8_t small;
  std::uint8_t capital;
};
constexpr Pair kLetterPairs[] = {
    {0x84, 0x8E}, {0x94, 0x99}, {0x81, 0x9A}, {0x82, 0x90}, {0xA4, 0xA5}, {0x86, 0x8F}, {0x87, 0x80},
};

std::uint8_t Expected(std::uint8_t byte) {
  if (byte >= 'a' && byte <= 'z') return static_cast<std::uint8_t>(byte - 'a' + 'A');
  for (const Pair& pair : kLetterPairs) {
    if (byte == pair.small) return pair.capital;
  }
  return byte;
}

TEST(CasePairsTest, EachByteFoldsAsDosUpperCasesIt) {
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_EQ(static_cast<std::uint8_t>(FoldedCp437(static_cast<char>(byte))), Expected(static_cast<std::uint8_t>(byte)))
        << std::hex << byte;
  }
}

TEST(CasePairsTest, AnEntryInEitherCaseOfAPairIsFound) {
  const fs::path folder = fs::temp_directory_path() / ("scanpipe-case-pairs-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  for (const Pair& pair : kLetterPairs) {
    for (const bool entrySmall : {true, false}) {
      const char entryLetter = static_cast<char>(entrySmall ? pair.small : pair.capital);
      const char asked = static_cast<char>(entrySmall ? pair.capital : pair.small);
      SCOPED_TRACE(std::to_string(pair.small) + (entrySmall ? " entry small" : " entry capital"));
      const std::string entry = Cp437ToUtf8(std::string(1, entryLetter) + "ber.txt");
      fs::remove_all(folder);
      fs::create_directories(folder);
      std::ofstream(folder / entry) << "x";
      EXPECT_EQ(FindEntryIgnoringCase(folder.string(), std::string(1, asked) + "BER.TXT"), std::optional<std::string>(entry));
    }
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace scanpipe::host
