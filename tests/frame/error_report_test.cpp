// The report line of a run-time error: where it goes, what it says, and the return code.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/raise_error.h"
#include "core/run_time.h"
#include "frame/startup.h"
#include "output/open_file.h"
#include "platform/sim/sim_pc.h"
#include "serial/serial_port.h"
#include "tests/support/case_name.h"

namespace scanpipe {
namespace {

struct ReportCase {
  std::string name;
  int biosRow;  // where the cursor stands when the error is raised, counted from 0
  int biosColumn;
  std::uint8_t number;
  std::optional<std::uint16_t> location;  // the CallSite the error is raised in
  std::string line;
  int reportRow;  // counted from 1
};

void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.name; }

std::string RowText(sim::SimPc& machine, int row) {
  const std::vector<std::uint8_t> cells = machine.video.RowText(row);
  return {cells.begin(), cells.end()};
}

class ErrorReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ErrorReportTest, StartsOnANewLineInNormalAttributeAndReturnsTheNumber) {
  const ReportCase& c = GetParam();
  sim::SimPc machine;
  machine.video.PlaceCursor(0, static_cast<std::uint8_t>(c.biosRow),
                            static_cast<std::uint8_t>(c.biosColumn));
  StartProgram(machine.pc(), [&c](RunTime& runTime) {
    runTime.screen.textAttribute = 0x4E;  // the report uses 07h whatever was in force
    if (!c.location) RaiseError(runTime, c.number);
    CallSite site(runTime, *c.location);
    RaiseError(runTime, c.number);
  });

  const std::string row = RowText(machine, c.reportRow);
  EXPECT_EQ(row.substr(0, c.line.size()), c.line);
  EXPECT_TRUE(row[c.line.size()] == '\0' || row[c.line.size()] == ' ') << "nothing after it";
  for (std::size_t column = 1; column <= c.line.size(); ++column) {
    ASSERT_EQ(machine.video.AttributeAt(c.reportRow, static_cast<int>(column)), 0x07) << column;
  }
  // The cursor is left right after the report, on the same line.
  ASSERT_FALSE(machine.video.cursorPositionCalls().empty());
  EXPECT_EQ(machine.video.cursorPositionCalls().back(),
            (sim::CursorPositionCall{0, static_cast<std::uint8_t>(c.reportRow - 1),
                                     static_cast<std::uint8_t>(c.line.size())}));
  EXPECT_EQ(machine.dos.returnCode(), c.number);
  EXPECT_FALSE(machine.dos.terminatedByFunction00());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ErrorReportTest,
    ::testing::Values(
        ReportCase{"WithLocation", 3, 10, 68, 1000, "Error 68 at pgm-ctr: 1000", 5},
        ReportCase{"AtColumnOneStillOnTheNextLine", 3, 0, 68, 1000, "Error 68 at pgm-ctr: 1000",
                   5},
        ReportCase{"AboveTheUnlocatedRangeHasNoLocation", 0, 4, 242, 0x0123, "Error 242", 2},
        ReportCase{"Error241HasNoLocation", 0, 4, 241, 0x0123, "Error 241", 2},
        ReportCase{"Error240HasItsLocation", 0, 4, 240, 0x0123, "Error 240 at pgm-ctr: 291", 2},
        ReportCase{"NoCallSiteNoLocation", 0, 0, 5, std::nullopt, "Error 5", 2},
        ReportCase{"OnRow24ScrollsFirst", 23, 0, 61, 7, "Error 61 at pgm-ctr: 7", 24}),
    testing::CaseName());

TEST(ErrorReportTest, ScrollOnTheBottomRowKeepsTheLineAbove) {
  sim::SimPc machine;
  machine.video.PlaceCursor(0, 23, 3);
  machine.memory.WriteWord(platform::Physical(platform::kColourVideoSegment, 0) + 2 * (80 * 23),
                           0x0723);  // '#' at row 24, column 1
  StartProgram(machine.pc(), [](RunTime& runTime) { RaiseError(runTime, 242); });
  EXPECT_EQ(machine.video.CharacterAt(23, 1), '#');
  EXPECT_EQ(RowText(machine, 24).substr(0, 10), std::string("Error 242 "));
}

TEST(ErrorReportTest, CursorIsShownForTheReportAndHiddenWhileItIsWritten) {
  sim::SimPc machine;
  StartProgram(machine.pc(), [](RunTime& runTime) { RaiseError(runTime, 242); });
  // Start hides it, the report's finish shows it, its reload hides it, the end shows it.
  EXPECT_EQ(machine.video.cursorShapeCalls(),
            (std::vector<std::uint16_t>{0x2607, 0x0607, 0x2607, 0x0607}));
}

// An error raised while the port is open still ends with the port closed: no interrupt of the
// program stays behind.
TEST(ErrorReportTest, PortLeftOpenByTheErrorIsClosedOnTheWayOut) {
  sim::SimPc machine;
  int earlierHandler = 0;
  machine.cpu.vectorEntry(platform::vectors::kIrq4) = [&](platform::Registers&) { ++earlierHandler; };
  const std::uint8_t mask = machine.pic.registers().imr;
  StartProgram(machine.pc(), [&](RunTime& runTime) {
    {
      CallSite site(runTime, 0x00DA);
      OpenFile(runTime, 1, TextOf("COM1:9600,N,8,1,RS,CS,DS,CD"), open_mode::kRandom, 128);
    }
    machine.uart(1).Send(std::string(257, 'z'));  // one byte more than the ring holds
    CallSite site(runTime, 0x00E9);
    ReadInputField(runTime, 1);
  });

  bool reported = false;
  for (int row = 1; row <= 25; ++row) {
    reported = reported || RowText(machine, row).starts_with("Error 69 at pgm-ctr: 233");
  }
  EXPECT_TRUE(reported);
  EXPECT_EQ(machine.dos.returnCode(), 69);
  EXPECT_EQ(machine.uart(1).modemControl(), 0x00);
  EXPECT_EQ(machine.pic.registers().imr, mask);
  platform::Registers unused;
  machine.cpu.Call(platform::vectors::kIrq4, unused);
  EXPECT_EQ(earlierHandler, 1) << "the vector the port's open displaced is back";
  EXPECT_EQ(machine.serialDevices.claims, machine.serialDevices.releases);
}

}  // namespace
}  // namespace scanpipe
