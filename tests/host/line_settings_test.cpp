// The rate's two codings in the control modes: the scanner's BOTHER for every rate must carry the
// same character format as the standard codes scanpipe gives its lines.

#include "platform/host/serial/line_settings.h"

// The kernel's termios header, for BOTHER; it cannot share a file with <termios.h>.
#include <asm/termbits.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace scanpipe::host {
namespace {

TEST(HostLineSettingsRateCode, BotherChangesOnlyTheRatesCode) {
  const LineFormat formats[] = {
      {9600, 8, Parity::kNone, false},   // a standard rate: B9600 or BOTHER
      {1200, 7, Parity::kMark, true},
      {16457, 5, Parity::kSpace, true},  // no Bxxx for it: BOTHER either way
  };
  constexpr std::uint32_t kKept = CREAD | CLOCAL | HUPCL;
  for (const LineFormat& format : formats) {
    SCOPED_TRACE(format.rate);
    const std::uint32_t standard = ControlModesFor(kKept | B300, format);
    const std::uint32_t bother = ControlModesFor(kKept | B300, format, RateCode::kBother);
    EXPECT_EQ(bother & CBAUD, BOTHER);
    EXPECT_EQ(bother & ~CBAUD, standard & ~CBAUD);
  }
  EXPECT_EQ(ControlModesFor(0, formats[0]) & CBAUD, B9600);
}

// A driver rounds the rate to what its clock divides to; a receiver copes with 2% between the ends.
TEST(HostLineSettingsRate, ARateRoundedByTheDriverIsTakenWithinTwoPerCent) {
  struct RateCase {
    std::uint32_t taken;
    std::uint32_t asked;
    bool closeEnough;
  };
  const RateCase cases[] = {
      {9600, 9600, true},
      {114286, 115200, true},   // 8 MHz / 70: 0.8% slow
      {117504, 115200, true},   // exactly 2%
      {117505, 115200, false},
      {110000, 115200, false},  // 4.5%: framing errors on every few characters
      {2400, 9600, false},
  };
  for (const RateCase& rate : cases) {
    SCOPED_TRACE(testing::Message() << rate.taken << " for " << rate.asked);
    EXPECT_EQ(RateCloseEnough(rate.taken, rate.asked), rate.closeEnough);
  }
}

}  // namespace
}  // namespace scanpipe::host
