#include "platform/host/serial/marked_input.h"

namespace scanpipe::host {

namespace {
constexpr std::uint8_t kEscape = 0xFF;
constexpr std::uint8_t kErrorMark = 0x00;
}  // namespace

void MarkedInputDecoder::Feed(std::span<const std::uint8_t> input, const MarkMeaning& meaning,
                              std::vector<ReceivedChar>& out) {
  for (const std::uint8_t byte : input) {
    switch (state_) {
      case State::kPlain:
        if (byte == kEscape) {
          state_ = State::kAfterEscape;
        } else {
          out.push_back({byte, 0});
        }
        break;
      case State::kAfterEscape:
        if (byte == kErrorMark) {
          state_ = State::kAfterMark;
        } else {
          // FFh FFh is the data byte; the tty writes no other pair, but a lone FFh stays data.
          out.push_back({kEscape, 0});
          state_ = State::kPlain;
          if (byte != kEscape) out.push_back({byte, 0});
        }
        break;
      case State::kAfterMark:
        out.push_back({byte, byte == 0 ? meaning.zero : meaning.character});
        state_ = State::kPlain;
        break;
    }
  }
}

}  // namespace scanpipe::host
