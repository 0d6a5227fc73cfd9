/*
 * Runs ReadEnvironmentSwitch over hand-built environment blocks and checks which of three answers
 * comes back: on, off or absent. Each table row is a list of entries that Block turns into bytes,
 * and the parameterized test looks up one fixed name in them. A separate test passes raw bytes,
 * because Block terminates whatever it builds and so cannot produce a block that ends early.
 */
#include "screen/environment_switch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/case_name.h"

namespace scanpipe {
namespace {

// Each entry gets its own zero byte and one more zero closes the block, so {"A"} becomes 'A', 0, 0
// and an empty list becomes a single zero.
std::vector<std::uint8_t> Block(const std::vector<std::string>& entries) {
  std::vector<std::uint8_t> block;
  for (const std::string& entry : entries) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(0);
  }
  block.push_back(0);
  return block;
}

struct SwitchCase {
  const char* name;
  std::vector<std::string> entries;
  EnvironmentSwitch expected;
};

class EnvironmentSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(EnvironmentSwitchTest, ReadsTheFirstEntryWithTheExactName) {
  const SwitchCase& c = GetParam();
  EXPECT_EQ(ReadEnvironmentSwitch(Block(c.entries), "CGASNOWCHK"), c.expected)
      << ::testing::PrintToString(c.entries);
}

using S = EnvironmentSwitch;
// The first entry with the exact name settles the answer even when its value means neither on nor
// off: Q followed by a later Y is still absent.
INSTANTIATE_TEST_SUITE_P(
    Entries, EnvironmentSwitchTest,
    ::testing::Values(
        SwitchCase{"EmptyBlock", {}, S::kAbsent},
        SwitchCase{"YAfterAnotherEntry", {"PATH=C:\\DOS", "CGASNOWCHK=Y"}, S::kOn},
        SwitchCase{"ValueT", {"CGASNOWCHK=T"}, S::kOn},
        SwitchCase{"LowerCaseYes", {"CGASNOWCHK=yes"}, S::kOn},  // the first byte decides, in either case
        SwitchCase{"BlankForTheEqualsSign", {"CGASNOWCHK t"}, S::kOn},  // a blank serves as well as "="
        SwitchCase{"ValueN", {"CGASNOWCHK=N"}, S::kOff},
        SwitchCase{"LowerCaseFalse", {"CGASNOWCHK=false"}, S::kOff},
        SwitchCase{"ValueDigit", {"CGASNOWCHK=1"}, S::kAbsent},
        SwitchCase{"BlankBeforeTheValue", {"CGASNOWCHK= Y"}, S::kAbsent},
        SwitchCase{"EmptyValue", {"CGASNOWCHK="}, S::kAbsent},
        SwitchCase{"NameAlone", {"CGASNOWCHK"}, S::kAbsent},
        SwitchCase{"LowerCaseName", {"cgasnowchk=Y"}, S::kAbsent},  // the name is case-sensitive
        SwitchCase{"LetterBeforeTheName", {"XCGASNOWCHK=Y"}, S::kAbsent},
        SwitchCase{"LongerNameIsAnotherEntry", {"CGASNOWCHKS=Y", "CGASNOWCHK=N"}, S::kOff},
        SwitchCase{"OnlyTheFirstCounts", {"CGASNOWCHK=Q", "CGASNOWCHK=Y"}, S::kAbsent},
        SwitchCase{"FirstEmptyValueCounts", {"CGASNOWCHK=", "CGASNOWCHK=Y"}, S::kAbsent},
        SwitchCase{"FirstNCounts", {"CGASNOWCHK=N", "CGASNOWCHK=Y"}, S::kOff}),
    testing::CaseName());

TEST(EnvironmentSwitchTest, BlockCutShortEndsTheSearch) {
  // The bytes stop right after the equals sign, so there is no value to judge.
  const std::vector<std::uint8_t> cut = {'H', 'E', 'R', 'C', '='};
  EXPECT_EQ(ReadEnvironmentSwitch(cut, "HERC"), S::kAbsent);
  // Here the value is the last byte; it counts although no zero follows it.
  const std::vector<std::uint8_t> unterminated = {'H', 'E', 'R', 'C', '=', 'Y'};
  EXPECT_EQ(ReadEnvironmentSwitch(unterminated, "HERC"), S::kOn);
  EXPECT_EQ(ReadEnvironmentSwitch({}, "HERC"), S::kAbsent);
}

}  // namespace
}  // namespace scanpipe
