#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "serial/serial_port.h"
#include "tests/support/case_name.h"
#include "tests/support/sim_fixture.h"

namespace scanpipe {
namespace {

using testing::T;

struct OptionCase {
  const char* name;
  const char* text;
  std::optional<PortSettings> settings;  // none: a fault
};

constexpr std::nullopt_t kFault = std::nullopt;

auto Fields(const PortSettings& s) {
  return std::make_tuple(s.divisor, s.lineControl, s.dataMask, s.modemControl, s.requiredLines, s.ctsTimeout,
                         s.dsrTimeout, s.cdTimeout, s.portOptions);
}

class PortOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(PortOptionsTest, GivesTheSettingsOrAFault) {
  const OptionCase& c = GetParam();
  PortSettings parsed;
  const bool ok = ParsePortOptions(T(c.text), parsed);
  ASSERT_EQ(ok, c.settings.has_value()) << '"' << c.text << '"';
  if (ok) {
    EXPECT_EQ(Fields(parsed), Fields(*c.settings)) << '"' << c.text << '"';
  }
}

// The program's own text, from which several cases differ in one field.
constexpr PortSettings kProgram{.divisor = 12, .lineControl = 0x03, .dataMask = 0xFF, .modemControl = 0x09,
                                .requiredLines = 0, .ctsTimeout = 0, .dsrTimeout = 0, .cdTimeout = 0};

// 9600 baud, 8 data bits, no parity, 1 stop bit, the rest at its defaults.
constexpr PortSettings kFast{.divisor = 12, .lineControl = 0x03, .dataMask = 0xFF};

PortSettings With(PortSettings s, auto change) {
  change(s);
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PortOptionsTest,
    ::testing::Values(
        // Defaults: 300 baud, 7 data bits, even parity, 2 stop bits, DTR RTS OUT2, CTS and DSR.
        OptionCase{"Empty", "", PortSettings{}}, OptionCase{"OnlyBlanks", " \t\n", PortSettings{}},
        OptionCase{"ProgramsOwnText", "9600,N,8,1,RS,CS,DS,CD", kProgram},
        OptionCase{"BlanksAroundFields", " 9600 , N\t, 8 ,1 , RS,CS , DS,CD ", kProgram},
        // Speeds: the divisor, and the stop bits they bring without a stop-bit field.
        OptionCase{"Speed115200", "115200", With(PortSettings{}, [](auto& s) { s.divisor = 1; })},
        OptionCase{"Speed1200", "1200", With(PortSettings{}, [](auto& s) { s.divisor = 96; })},
        OptionCase{"Speed110OneStopBit", "110",
                   With(PortSettings{}, [](auto& s) { s.divisor = 1047, s.lineControl = 0x1A; })},
        OptionCase{"Speed75OneStopBit", "75",
                   With(PortSettings{}, [](auto& s) { s.divisor = 1536, s.lineControl = 0x1A; })},
        OptionCase{"Speed110StopBitsGiven", "110,,,2", With(PortSettings{}, [](auto& s) { s.divisor = 1047; })},
        OptionCase{"Speed9601", "9601", kFault}, OptionCase{"Speed14400", "14400", kFault},
        OptionCase{"SpeedInLetters", "FAST", kFault}, OptionCase{"LetterInTheSpeed", "96O0", kFault},
        OptionCase{"Speed1152000", "1152000", kFault}, OptionCase{"LetterAfterTheSpeed", "9600X", kFault},
        // Empty positional fields keep their defaults.
        OptionCase{"EmptySpeed", ",N", With(PortSettings{}, [](auto& s) { s.lineControl = 0x06; })},
        OptionCase{"EmptyFieldsBeforeAnOption", "1200,,,,LF",
                   With(PortSettings{}, [](auto& s) { s.divisor = 96, s.portOptions = 0x04; })},
        // Parity, data bits, stop bits.
        OptionCase{"SpaceParityFiveBits", "1200,S,5,1",
                   With(PortSettings{}, [](auto& s) { s.divisor = 96, s.lineControl = 0x38, s.dataMask = 0x1F; })},
        OptionCase{"MarkParitySixBitsTwoStopBits", "1200,M,6,2",
                   With(PortSettings{}, [](auto& s) { s.divisor = 96, s.lineControl = 0x2D, s.dataMask = 0x3F; })},
        OptionCase{"OddParityEightBits", "1200,O,8",
                   With(PortSettings{}, [](auto& s) { s.divisor = 96, s.lineControl = 0x0F, s.dataMask = 0xFF; })},
        OptionCase{"LowerCaseParity", "1200,n,7,1",
                   With(PortSettings{}, [](auto& s) { s.divisor = 96, s.lineControl = 0x02; })},
        OptionCase{"ParityAsAWord", "9600,NONE", kFault}, OptionCase{"UnknownParity", "9600,Q", kFault},
        OptionCase{"NineDataBits", "9600,N,9", kFault}, OptionCase{"ThreeStopBits", "9600,N,8,3", kFault},
        OptionCase{"BlankInsideTheStopBits", "9600,N,8,1 1", kFault},
        // Options: time-outs, their limits and their order.
        OptionCase{"CtsWithoutATimeOut", "9600,N,8,1,CS",
                   With(kFast, [](auto& s) { s.requiredLines = 0x20, s.ctsTimeout = 0; })},
        OptionCase{"LaterTimeOutWinsAndIsCapped", "9600,N,8,1,CS0,CS70000",
                   With(kFast, [](auto& s) { s.ctsTimeout = 65535; })},
        OptionCase{"RtsAndCtsTimeOut", "9600,N,8,1,RS,CS500",
                   With(kFast, [](auto& s) { s.modemControl = 0x09, s.ctsTimeout = 500; })},
        OptionCase{"CdBeforeDsr", "9600,N,8,1,CD250,DS0",
                   With(kFast, [](auto& s) { s.requiredLines = 0x90, s.dsrTimeout = 0, s.cdTimeout = 250; })},
        OptionCase{"FlagOptionsRepeated", "300,E,7,2,PE,TD,LF,TD",
                   With(PortSettings{}, [](auto& s) { s.portOptions = 0x07; })},
        // 65535 is not yet past the limit: the digit after it is the one that goes over.
        OptionCase{"DigitAfter65535IsStillTheTimeOuts", "9600,N,8,1,CS655350",
                   With(kFast, [](auto& s) { s.ctsTimeout = 65535; })},
        OptionCase{"TimeOutOfSevenDigits", "9600,N,8,1,CS1000000", kFault},
        OptionCase{"BlankBeforeTheTimeOut", "9600,N,8,1,CS 500", kFault},
        // Separators: no trailing comma, no empty option, two letters from the table.
        OptionCase{"TrailingComma", "9600,", kFault}, OptionCase{"OnlyAComma", ",", kFault},
        OptionCase{"TrailingCommaAfterAnOption", "9600,N,8,1,RS,", kFault},
        OptionCase{"EmptyOption", "9600,N,8,1,,RS", kFault}, OptionCase{"OneLetterOption", "9600,N,8,1,R", kFault},
        OptionCase{"UnknownOption", "9600,N,8,1,XY", kFault},
        OptionCase{"OptionWithALetterMore", "9600,N,8,1,RSX", kFault},
        OptionCase{"LowerCaseOption", "9600,N,8,1,rs", kFault}),
    testing::CaseName());

// Nothing past the text's end is read: a comma last is a fault whatever the buffer holds after it.
TEST(PortOptionsEndTest, ACommaLastIsAFaultWhateverLiesBeyondTheText) {
  for (const char* text : {"9600,N", "9600,N,8"}) {
    Text option = T(text);
    option.pop_back();  // its byte stays in the buffer, just past the end
    PortSettings parsed;
    EXPECT_FALSE(ParsePortOptions(option, parsed)) << text;
  }
}

}  // namespace
}  // namespace scanpipe
