// The tty's marked input taken apart, and the character time that paces a line.

#include "platform/host/serial/marked_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/host/serial/line_format.h"
#include "platform/uart8250_registers.h"

namespace scanpipe::host {
namespace {

namespace lsr = platform::uart::lsr;

// The first bit goes to a character marked as bad, FFh 00h 'B'; the second to a marked zero, FFh
// 00h 00h.
constexpr MarkMeaning kParityLine{lsr::kParityError, lsr::kBreak};

struct MarkCase {
  const char* name;
  // The boundaries between reads are part of the case: a mark may be cut after its FFh or after
  // its 00h.
  std::vector<std::vector<std::uint8_t>> reads;  // as the reads gave them
  std::vector<ReceivedChar> expected;
};

TEST(MarkedInputDecoder, TakesMarksApartAcrossReads) {
  const MarkCase cases[] = {
      {"plain bytes", {{'1', '2', 0x00, '\r'}}, {{'1', 0}, {'2', 0}, {0x00, 0}, {'\r', 0}}},
      {"a data byte FFh comes doubled", {{0xFF, 0xFF, 'A'}}, {{0xFF, 0}, {'A', 0}}},
      {"an error on a character", {{'A', 0xFF, 0x00, 'B', 'C'}},
       {{'A', 0}, {'B', lsr::kParityError}, {'C', 0}}},
      {"a break", {{0xFF, 0x00, 0x00}}, {{0x00, lsr::kBreak}}},
      {"a mark split over three reads", {{'A', 0xFF}, {0x00}, {'B'}},
       {{'A', 0}, {'B', lsr::kParityError}}},
      {"a doubled FFh split over two reads", {{0xFF}, {0xFF, 'Z'}}, {{0xFF, 0}, {'Z', 0}}},
      {"a lone FFh stays data", {{0xFF, 'Q'}}, {{0xFF, 0}, {'Q', 0}}},
  };
  for (const MarkCase& mark : cases) {
    SCOPED_TRACE(mark.name);
    // One decoder lasts for all reads of a case, since it has to remember an unfinished mark, and
    // a new one starts each case so that no leftover reaches the next.
    MarkedInputDecoder decoder;
    std::vector<ReceivedChar> out;
    // Feed adds to what is already in out. For 'A' FFh, then 00h, then 'B', the result is 'A' and
    // one marked 'B': neither the FFh nor the 00h may come out as data.
    for (const auto& read : mark.reads) decoder.Feed(read, kParityLine, out);
    EXPECT_EQ(out, mark.expected);
  }
}

TEST(CharacterTime, CountsStartDataParityAndStopBits) {
  using std::chrono::nanoseconds;
  // 9600 8N1: 10 bits; 300 7E2: 11 bits; 75 5N1.5: 7.5 bits.
  EXPECT_EQ(CharacterTime({9600, 8, Parity::kNone, false}), nanoseconds(1'041'666));
  // Two stop bits here: 1 + 7 + 1 + 2 = 11 bits, and 11 / 300 s is 36,666,666.67 ns, the fraction
  // cut off, not rounded up.
  EXPECT_EQ(CharacterTime({300, 7, Parity::kEven, true}), nanoseconds(36'666'666));
  // The same stop bit setting means one and a half with five data bits: 1 + 5 + 1.5 = 7.5 bits,
  // 100 ms at 75 baud.
  EXPECT_EQ(CharacterTime({75, 5, Parity::kNone, true}), nanoseconds(100'000'000));
}

}  // namespace
}  // namespace scanpipe::host
