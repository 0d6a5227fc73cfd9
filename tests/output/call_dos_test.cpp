/*
 * Checks how answers from DOS become the run time's error numbers. A fault is queued in the
 * simulated DOS, a request goes through CallDos, and the tests compare the error returned and the
 * raisedError left behind. A failure overwrites raisedError and a success leaves it as it was.
 */
#include "output/call_dos.h"

#include <gtest/gtest.h>

#include "tests/output/output_fixture.h"

namespace scanpipe {
namespace {

using sim::DosFunction;

// DOS codes index it directly and critical errors from 0x13 on: DOS code 2 gives 53, critical
// error 2 gives entry 0x15, which is 71.
constexpr std::array<int, 32> kByDosCode = {
    51, 75, 53, 76, 67, 75, 51, 242, 7, 242, 242, 51, 51, 51, 68, 68,
    75, 74, 53, 70, 68, 71, 51, 72, 51, 72, 72, 72, 27, 72, 72, 57,
};

class CallDosTest : public testing::OutputTest {
 protected:
  int ErrorOfFailingRequest() {
    return CallDos(runTime(), [](platform::Dos& dos) { return dos.Open(reinterpret_cast<const std::uint8_t*>("X"), 0); }).error;
  }
};

TEST_F(CallDosTest, EveryDosCodeAndCriticalErrorOnDos2AndDos3) {
  for (const std::uint8_t major : {2, 3, 5}) {
    SetDosVersion(major);
    for (std::uint16_t code = 0; code <= 0xFF; ++code) {
      int expected = 0;
      if (major < 3) {
        // Before DOS 3, codes above 0x13 share its entry: 0x50 gives 70.
        expected = kByDosCode[std::min<std::uint16_t>(code, 0x13)];
      } else if (code == 0x20 || code == 0x21) {
        expected = 70;
      } else {
        expected = code > 0x21 ? 75 : kByDosCode[code];
      }
      files().FailCall(DosFunction::kOpen, 1, code);
      // Cleared so the check below cannot pass on the same number left by the round before.
      runTime().errors.raisedError = 0;
      EXPECT_EQ(ErrorOfFailingRequest(), expected) << "DOS " << int{major} << " code " << code;
      EXPECT_EQ(runTime().errors.raisedError, expected);
    }
    for (std::uint8_t code = 0; code <= 0x0F; ++code) {
      const int expected = code <= 0x0C ? kByDosCode[0x13 + code] : 51;
      files().CriticalErrorOnCall(DosFunction::kOpen, 1, code);
      EXPECT_EQ(ErrorOfFailingRequest(), expected) << "DOS " << int{major} << " critical " << int{code};
      // Only the low four bits of the code count.
      files().CriticalErrorOnCall(DosFunction::kOpen, 1, static_cast<std::uint8_t>(0xF0 | code));
      EXPECT_EQ(ErrorOfFailingRequest(), expected);
    }
  }
}

TEST_F(CallDosTest, SuccessGivesTheValueAndLeavesRaisedErrorAlone) {
  runTime().errors.raisedError = 61;
  const auto call = CallDos(runTime(), [](platform::Dos& dos) { return dos.Create(reinterpret_cast<const std::uint8_t*>("OK.TXT"), 0); });
  EXPECT_TRUE(call.ok());
  EXPECT_EQ(call.value, host::HostDosFiles::kFirstHandle);
  EXPECT_EQ(runTime().errors.raisedError, 61);
}

TEST_F(CallDosTest, CriticalErrorCountsEvenWhenDosReportsSuccess) {
  // The request calls the critical error handler itself, then reports success with 7. The error
  // the handler noted must win over that result.
  const auto call = CallDos(runTime(), [&](platform::Dos&) {
    platform::Registers registers;
    registers.di = platform::critical_error::kNotReady;
    sim.machine.cpu.Call(platform::vectors::kCriticalError, registers);
    EXPECT_EQ(registers.ax & 0xFF, 0);  // the handler tells DOS to ignore it
    return platform::DosResult<std::uint16_t>(7);
  });
  EXPECT_EQ(call.error, 71);
}

}  // namespace
}  // namespace scanpipe
