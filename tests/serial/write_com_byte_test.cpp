/*
 * Checks which bytes text output sends through a simulated COM port. The cases open ports by way
 * of the fixture, write through the run time and compare the result with the bytes the UART
 * recorded as transmitted.
 */
#include <gtest/gtest.h>

#include "output/write_line.h"
#include "tests/serial/serial_fixture.h"

namespace scanpipe {
namespace {

using testing::SerialTest;
using testing::T;

class WriteComByteTest : public SerialTest {
 protected:
  std::string Sent(int port) {
    const auto& bytes = machine().uart(port).Transmitted();
    return {bytes.begin(), bytes.end()};
  }
};

TEST_F(WriteComByteTest, LineEndIsCrAndWithLfOptionCrLf) {
  Open("COM1:9600,N,8,1,RS,CS,DS,CD", 1, open_mode::kOutput);
  Open("COM2:9600,N,8,1,RS,CS,DS,CD,LF", 2, open_mode::kOutput);
  for (std::uint16_t file : {1, 2}) {
    WriteText(runTime(), file, T("AB"));
    EndLine(runTime(), file);
  }
  EXPECT_EQ(Sent(1), "AB\r");
  EXPECT_EQ(Sent(2), "AB\r\n");
}

TEST_F(WriteComByteTest, DestinationWithOnlyASpeedNeedsCtsAndDsr) {
  machine().uart(1).SetModemLines(true, true, false);
  Open("COM1:1200", 1, open_mode::kOutput);
  // 115200 / 1200 gives the divisor 96. 1Eh stands for 7 data bits, two stop bits and even parity.
  EXPECT_EQ(machine().uart(1).divisor(), 96);
  EXPECT_EQ(machine().uart(1).lineControl(), 0x1E);
  EXPECT_EQ(machine().uart(1).modemControl(), 0x0B) << "DTR, RTS and OUT2";
  // E1h masked to 7 bits is 61h, the letter a.
  WriteText(runTime(), 1, T("\xE1"));
  EXPECT_EQ(Sent(1), "a") << "7 data bits go out";

  // CTS drops, so the next byte stays unsent and error 24 follows after 21 ticks.
  machine().uart(1).SetModemLines(false, true, false);
  const std::uint16_t ticks = machine().tickCount();
  EXPECT_EQ(ErrorOf([&] { WriteText(runTime(), 1, T("B")); }), 24);
  EXPECT_EQ(machine().tickCount() - ticks, 21);
  EXPECT_EQ(Sent(1), "a");
}

TEST_F(WriteComByteTest, ReadingBackWhatWasSentThroughAPortOpenAsRandom) {
  OpenProgramPort(3);
  WriteText(runTime(), 1, T("x"));
  Arrive(3, "y\r");
  EXPECT_EQ(ReadField(), "y");
  EXPECT_EQ(Sent(3), "x");
}

}  // namespace
}  // namespace scanpipe
