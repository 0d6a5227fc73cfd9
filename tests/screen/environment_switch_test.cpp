#include "screen/environment_switch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scanpipe {
namespace {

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
INSTANTIATE_TEST_SUITE_P(
    Entries, EnvironmentSwitchTest,
    ::testing::Values(
        SwitchCase{{}, S::kAbsent},
        SwitchCase{{"PATH=C:\\DOS", "CGASNOWCHK=Y"}, S::kOn},
        SwitchCase{{"CGASNOWCHK=T"}, S::kOn},
        SwitchCase{{"CGASNOWCHK=yes"}, S::kOn},  // the first byte decides, in either case
        SwitchCase{{"CGASNOWCHK t"}, S::kOn},    // a blank serves as well as "="
        SwitchCase{{"CGASNOWCHK=N"}, S::kOff},
        SwitchCase{{"CGASNOWCHK=false"}, S::kOff},
        SwitchCase{{"CGASNOWCHK=1"}, S::kAbsent},
        SwitchCase{{"CGASNOWCHK= Y"}, S::kAbsent},
        SwitchCase{{"CGASNOWCHK="}, S::kAbsent},
        SwitchCase{{"CGASNOWCHK"}, S::kAbsent},
        SwitchCase{{"cgasnowchk=Y"}, S::kAbsent},  // the name is case-sensitive
        SwitchCase{{"XCGASNOWCHK=Y"}, S::kAbsent},
        SwitchCase{{"CGASNOWCHKS=Y", "CGASNOWCHK=N"}, S::kOff},  // a longer name is another entry
        SwitchCase{{"CGASNOWCHK=Q", "CGASNOWCHK=Y"}, S::kAbsent},  // only the first counts
        SwitchCase{{"CGASNOWCHK=", "CGASNOWCHK=Y"}, S::kAbsent},
        SwitchCase{{"CGASNOWCHK=N", "CGASNOWCHK=Y"}, S::kOff}));

TEST(EnvironmentSwitchTest, BlockCutShortEndsTheSearch) {
  const std::vector<std::uint8_t> cut = {'H', 'E', 'R', 'C', '='};
  EXPECT_EQ(ReadEnvironmentSwitch(cut, "HERC"), S::kAbsent);
  const std::vector<std::uint8_t> unterminated = {'H', 'E', 'R', 'C', '=', 'Y'};
  EXPECT_EQ(ReadEnvironmentSwitch(unterminated, "HERC"), S::kOn);
  EXPECT_EQ(ReadEnvironmentSwitch({}, "HERC"), S::kAbsent);
}

}  // namespace
}  // namespace scanpipe
