/*
 * Checks how input fields are cut from the bytes a COM port receives, and which error number a
 * line fault, an overfull ring or a wrong file gives. Bytes go from the simulated UART through the
 * interrupt handler into the port's ring, and ReadField takes them out up to a delimiter. Arrive
 * delivers bytes while the reader waits, whereas a direct Send puts them in before the read
 * starts. Many tests also look at what remains in the ring.
 */
#include <gtest/gtest.h>

#include "tests/serial/serial_fixture.h"

namespace scanpipe {
namespace {

using testing::SerialTest;

class ReadInputFieldTest : public SerialTest {
 protected:
  ReadInputFieldTest() { OpenProgramPort(1); }
};

struct FieldCase {
  const char* label;
  std::string in;
  std::string field;
  std::string left;  // what stays in the ring buffer
  int error = 0;
};

class FieldFramingTest : public ReadInputFieldTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(FieldFramingTest, GivesTheFieldAndLeavesTheRest) {
  const FieldCase& c = GetParam();
  Arrive(1, c.in);
  std::string field;
  // When the read raises an error the assignment never happens, so field stays empty, as the
  // failing cases expect.
  EXPECT_EQ(ErrorOf([&] { field = ReadField(); }), c.error);
  EXPECT_EQ(field, c.field);
  EXPECT_EQ(Waiting(1), c.left);
}

// Distinct bytes, so that a byte put in the wrong place of the ring shows.
std::string Pattern(std::size_t length) {
  std::string bytes;
  // The pattern repeats every 26 bytes, which does not divide the 256-byte ring, so a byte one lap
  // off differs from the right one.
  for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>('A' + i % 26));
  return bytes;
}
const std::string k300 = Pattern(300);

// CR is taken but a following LF stays, to be dropped by the next unquoted field. A tab is dropped
// yet ends the skipping of leading spaces, so tab, space, A gives a field that starts with the
// space. The literal before "C" is split because C would otherwise be read as another digit of the
// hex escape.
INSTANTIATE_TEST_SUITE_P(
    Fields, FieldFramingTest,
    ::testing::Values(
        FieldCase{"CrEnds", "1234\r\n", "1234", "\n"},
        FieldCase{"LeadingSpacesSkippedTrailingKept", "  AB  \r", "AB  ", ""},
        FieldCase{"CrFirstIsEmpty", "\rX", "", "X"},
        FieldCase{"CommaFirstIsEmpty", ",X", "", "X"},
        FieldCase{"LfAndTabDropped", "A\tB\nC\r", "ABC", ""},
        FieldCase{"OnlySpacesSkipped", "\t A\r", " A", ""},
        FieldCase{"CommaEnds", "A,B\r", "A", "B\r"},
        FieldCase{"QuotedHoldsCommasAndLineEnds", "\"A,\rB\x1A\"\r\n", "A,\rB\x1A", "\r\n"},
        FieldCase{"QuotedAfterSpaces", "  \"\"X", "", "X"},
        FieldCase{"QuoteInsideUnquotedIsStored", "A\"B\r", "A\"B", ""},
        FieldCase{"ControlBytesAndHighBytesStored", "\x01\xFF\x7F\r", "\x01\xFF\x7F", ""},
        FieldCase{"EndOfDataAfterDataEnds", "AB\x1A" "C", "AB", "C"},
        FieldCase{"EndOfDataFirstFails62", "  \x1A" "C", "", "C", 62},
        FieldCase{"LongerThanTheFieldBuffer", k300 + "\r", k300, ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ReadInputFieldTest, LongestTextPassesAndOneMoreByteFails15) {
  Arrive(1, std::string(32750, 'a') + "\r");
  EXPECT_EQ(ReadField().size(), 32750u);
  // The CR of the first field is already consumed, so this text starts a field of its own and
  // fails on byte 32751.
  Arrive(1, std::string(32751, 'b') + "\r");
  EXPECT_EQ(ErrorOf([&] { ReadField(); }), 15);
}

TEST_F(ReadInputFieldTest, ByteBeyondAFullRingFails69BeforeTheWaitingBytes) {
  // Nothing reads in between, so 256 bytes fill the ring and the last one is lost.
  machine().uart(1).Send(std::string(257, 'z'));
  EXPECT_EQ(Waiting(1), std::string(256, 'z'));
  EXPECT_EQ(ErrorOf([&] { ReadField(); }), 69);
  EXPECT_EQ(Waiting(1).size(), 256u) << "the waiting bytes stay";
  EXPECT_EQ(ReadComByte(runTime(), 1), 'z') << "the fault is reported once";
}

struct LineEvent {
  const char* label;
  const char* options;  // appended to the program's option text
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*send)(sim::SimPc&);
  int error;
  std::string field;
};

// Built on SerialTest directly, since each case opens COM1 with its own options.
class LineFaultTest : public SerialTest, public ::testing::WithParamInterface<LineEvent> {};

TEST_P(LineFaultTest, ReachesTheNextFetch) {
  const LineEvent& c = GetParam();
  Open(ProgramPort(1) + c.options);
  c.send(machine());
  // Good data follows the fault, so an empty field proves that the fault was raised ahead of it.
  Arrive(1, "OK\r");
  std::string field;
  EXPECT_EQ(ErrorOf([&] { field = ReadField(); }), c.error);
  EXPECT_EQ(field, c.field);
}

INSTANTIATE_TEST_SUITE_P(
    Events, LineFaultTest,
    ::testing::Values(
        LineEvent{"FramingError", "", [](sim::SimPc& m) { m.uart(1).SendFramingError('f'); }, 57, ""},
        LineEvent{"Break", "", [](sim::SimPc& m) { m.uart(1).SendBreak(); }, 57, ""},
        LineEvent{"Overrun", "",
                  [](sim::SimPc& m) {
                    m.cpu.Disable();  // the handler cannot take the first byte before the second
                    m.uart(1).Send("12");
                    m.cpu.Enable();
                  },
                  57, ""},
        LineEvent{"ParityErrorReported", ",PE", [](sim::SimPc& m) { m.uart(1).SendParityError('p'); }, 57, ""},
        LineEvent{"ParityErrorStored", "", [](sim::SimPc& m) { m.uart(1).SendParityError('p'); }, 0, "pOK"},
        LineEvent{"FramingErrorWithParityErrorStillFaults", "",
                  [](sim::SimPc& m) {
                    // Holds the handler off until both errors have arrived. A parity error alone
                    // is stored when PE is absent, but it must not hide the framing error.
                    m.cpu.Disable();
                    m.uart(1).SendParityError('p');
                    m.uart(1).SendFramingError('f');
                    m.cpu.Enable();
                  },
                  57, ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ReadInputFieldTest, DataBitsMaskEveryByte) {
  // The fixture already opened COM1, and opening it a second time would fail.
  CloseFile(runTime(), 1);
  Open("COM1:9600,N,7,1,RS,CS,DS,CD");
  machine().uart(1).Send("\xC1\r");  // the UART keeps 7 bits of what arrives
  EXPECT_EQ(ReadField(), "A");
  EXPECT_EQ(com(1).dataMask, 0x7F);
}

TEST_F(ReadInputFieldTest, SilentDeviceWaitsWithoutEnd) {
  // No bytes are scheduled, so the simulator throws where a real program would hang.
  EXPECT_THROW(ReadField(), sim::WouldWaitForever);
}

TEST_F(ReadInputFieldTest, FileNumberMustBeOpenForInput) {
  // File 2 is not open yet, which gives 52; once open for output only, it gives 54.
  EXPECT_EQ(ErrorOf([&] { ReadField(2); }), 52);
  Open("NULL:", 2, open_mode::kOutput);
  EXPECT_EQ(ErrorOf([&] { ReadField(2); }), 54);
}

TEST_F(ReadInputFieldTest, WaitsWithInterruptsEnabledAndReturnsThem) {
  // The bytes come a millisecond later, so the read is sure to find the ring empty first.
  Arrive(1, "A\r");
  const auto haltsBefore = machine().cpu.halts();
  EXPECT_EQ(ReadField(), "A");
  EXPECT_GT(machine().cpu.halts(), haltsBefore) << "the empty ring is waited on with the halt";
  EXPECT_TRUE(machine().cpu.interruptFlag());
}

}  // namespace
}  // namespace scanpipe
