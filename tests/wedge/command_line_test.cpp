/*
 * Tests how the command tail becomes a port name and a destination name. A tail passes through
 * ReadCommandTail, which drops leading blanks, then UpperCaseText, then ParseCommandLine, which
 * fills in the program variables or ends the program after the usage screen. The table covers that
 * whole chain; the last two tests take the first two steps alone.
 */
#include "wedge/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/raise_error.h"
#include "frame/end_program.h"
#include "tests/support/case_name.h"
#include "tests/support/sim_fixture.h"

namespace scanpipe {
namespace {

using testing::SimRunTime;
using testing::T;

// One command tail with its expected outcome. When port is nullopt the destination is not
// compared.
struct TailCase {
  const char* name;
  std::string tail;             // as DOS stores it after the program name
  std::optional<std::string> port;  // nullopt: the usage screen
  std::string destination;
};

class CommandLineTest : public ::testing::TestWithParam<TailCase> {};

TEST_P(CommandLineTest, SplitsPortAndDestinationOrShowsUsage) {
  const TailCase& c = GetParam();
  SimRunTime sim;
  sim.machine.dos.SetCommandTail(c.tail);
  ProgramVariables variables;
  // Upper-casing comes before parsing, so lower-case tails are expected to give upper-case names.
  variables.commandText = UpperCaseText(ReadCommandTail(sim.runTime));
  if (!c.port) {
    EXPECT_THROW(ParseCommandLine(sim.runTime, variables), ProgramEnded) << c.tail;
    // The exit status is kept in the run time's error state, so it can still be read after the
    // exception has unwound the parser.
    EXPECT_EQ(sim.runTime.errors.exitCode, exit_status::kInvalidCommand);
    return;
  }
  ParseCommandLine(sim.runTime, variables);
  EXPECT_EQ(AsChars(variables.portName), *c.port) << c.tail;
  EXPECT_EQ(AsChars(variables.destinationName), c.destination) << c.tail;
}

// Destination names match exactly. SCR becomes SCRN: and CON becomes CONS:, but CONS without its
// colon and LPT3 stay file names, and a blank on either side of LPT1 prevents the device match. No
// comma means the screen, whereas a comma with nothing after it gives an empty name. The port must
// be COM1 to COM4 with nothing between it and the comma or the end.
INSTANTIATE_TEST_SUITE_P(
    Tails, CommandLineTest,
    ::testing::Values(
        TailCase{"PortAlone", " COM3", "COM3", "SCRN:"},
        TailCase{"PortAndPrinter", " COM1,LPT1", "COM1", "LPT1:"},
        TailCase{"LowerCase", " com1,lpt1", "COM1", "LPT1:"},
        TailCase{"ScrIsTheScreen", " com2,scr", "COM2", "SCRN:"},
        TailCase{"ConIsTheConsole", " COM4,CON", "COM4", "CONS:"},
        TailCase{"SecondPrinter", " COM1,LPT2", "COM1", "LPT2:"},
        TailCase{"KybIsTheKeyboard", " COM1,KYB", "COM1", "KYBD:"},
        TailCase{"ParGetsItsColon", " COM1,PAR", "COM1", "PAR:"},
        TailCase{"Lpt3IsAFileName", " COM1,LPT3", "COM1", "LPT3"},
        TailCase{"DeviceWithItsColon", " COM1,LPT1:", "COM1", "LPT1:"},
        TailCase{"NullDevice", " COM1,NULL:", "COM1", "NULL:"},
        TailCase{"ConsWithoutColonIsAFileName", " COM1,CONS", "COM1", "CONS"},
        TailCase{"EmptyDestination", " COM1,", "COM1", ""},
        TailCase{"BlankBeforeTheDestinationKept", " COM1, LPT1", "COM1", " LPT1"},
        TailCase{"BlankAfterTheDestinationKept", " COM1,LPT1 ", "COM1", "LPT1 "},
        TailCase{"FileNameInUpperCase", " COM2,scan.txt", "COM2", "SCAN.TXT"},
        TailCase{"CodePageLettersInUpperCase", "    COM1,a\x84\x94\x81\x82\xA4\x86\x87", "COM1",
                 "A\x8E\x99\x9A\x90\xA5\x8F\x80"},
        TailCase{"NoPort", " ,LPT1", std::nullopt, ""},
        TailCase{"TwoCommas", " COM1,A,B", std::nullopt, ""},
        TailCase{"BlankAfterThePort", " COM1 ,LPT1", std::nullopt, ""},
        TailCase{"BlankAfterAPortAlone", " COM1 ", std::nullopt, ""},
        TailCase{"TabBeforeThePort", "\tCOM1", std::nullopt, ""},
        TailCase{"PortWithoutNumber", " COM", std::nullopt, ""},
        TailCase{"Com5", " COM5", std::nullopt, ""},
        TailCase{"PortWithColon", " COM1:", std::nullopt, ""},
        TailCase{"PortNumberWithLeadingZero", " COM01", std::nullopt, ""}),
    testing::CaseName());

TEST(ReadCommandTailTest, DropsOnlyLeadingBlanks) {
  SimRunTime sim;
  // The tab ends the stripping: the three blanks before it go, while the tab itself and everything
  // after it stay.
  sim.machine.dos.SetCommandTail("   \tCOM1 \t");
  EXPECT_EQ(AsChars(ReadCommandTail(sim.runTime)), "\tCOM1 \t");
  sim.machine.dos.SetCommandTail("    ");
  EXPECT_TRUE(ReadCommandTail(sim.runTime).empty());
}

TEST(UpperCaseTextTest, MapsLettersAndLeavesOtherBytes) {
  Text every;
  // All 256 byte values go in, so a byte that should pass through unchanged is checked as well.
  for (int byte = 0; byte < 256; ++byte) every.push_back(static_cast<std::uint8_t>(byte));
  const Text upper = UpperCaseText(every);
  ASSERT_EQ(upper.size(), 256u);
  for (int byte = 0; byte < 256; ++byte) {
    std::uint8_t expected = static_cast<std::uint8_t>(byte);
    if (byte >= 'a' && byte <= 'z') expected = static_cast<std::uint8_t>(byte - 0x20);
    // These code page letters have no common distance between small and capital: 84h to 8Eh is
    // 0Ah, 94h to 99h is 5. They need a table, unlike a to z, where subtracting 20h is enough.
    const std::pair<int, int> pairs[] = {{0x84, 0x8E}, {0x94, 0x99}, {0x81, 0x9A}, {0x82, 0x90},
                                         {0xA4, 0xA5}, {0x86, 0x8F}, {0x87, 0x80}};
    for (auto [small, capital] : pairs) {
      if (byte == small) expected = static_cast<std::uint8_t>(capital);
    }
    EXPECT_EQ(upper[static_cast<std::size_t>(byte)], expected) << byte;
  }
}

}  // namespace
}  // namespace scanpipe
