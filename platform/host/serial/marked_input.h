#pragma once
// The tty's marked input (PARMRK without ISTRIP) taken apart into characters and their line
// errors: FFh FFh is a data byte FFh; FFh 00h c is a character c received with an error, where a
// break reads as c = 00h. The marks may be split across reads.

#include <cstdint>
#include <span>
#include <vector>

namespace scanpipe::host {

struct ReceivedChar {
  std::uint8_t byte = 0;
  std::uint8_t lineStatus = 0;  // LSR error bits that came with the byte

  friend bool operator==(const ReceivedChar&, const ReceivedChar&) = default;
};

// The tty marks parity and framing errors alike; the reader tells which LSR bits a mark means.
struct MarkMeaning {
  std::uint8_t character;  // for a marked non-zero character
  std::uint8_t zero;       // for a marked 00h: a break, or an error on a zero byte
};

class MarkedInputDecoder {
 public:
  void Feed(std::span<const std::uint8_t> input, const MarkMeaning& meaning,
            std::vector<ReceivedChar>& out);

 private:
  enum class State : std::uint8_t { kPlain, kAfterEscape, kAfterMark };
  State state_ = State::kPlain;
};

}  // namespace scanpipe::host
