/*
 * Takes a telnet stream apart one byte at a time with a state machine, and escapes bytes for the
 * way out. The state, the verb and the partial payload stay in the decoder between calls, so a
 * command cut by a read goes on at the next Feed. The sink gets its calls in stream order.
 */
#include "platform/host/network/telnet_stream.h"

#include "platform/host/network/telnet_codes.h"

namespace scanpipe::host {

void TelnetStreamDecoder::Feed(std::span<const std::uint8_t> input, Sink& sink) {
  for (const std::uint8_t byte : input) {
    switch (state_) {
      case State::kData:
        if (byte == telnet::kIac) state_ = State::kCommand;
        else sink.Data(byte);
        break;
      case State::kCommand:
        state_ = State::kData;
        if (byte == telnet::kIac) {
          sink.Data(byte);
        } else if (byte >= telnet::kWill) {
          // FFh was handled above, so this is FBh to FEh: WILL, WONT, DO or DONT, with the option
          // byte still to come.
          verb_ = byte;
          state_ = State::kVerb;
        } else if (byte == telnet::kSb) {
          state_ = State::kSubOption;
        }
        // Any other command (NOP, GA, AYT, ...) means nothing to a serial line.
        break;
      case State::kVerb:
        sink.Negotiation(verb_, byte);
        state_ = State::kData;
        break;
      case State::kSubOption:
        subOption_ = byte;
        payload_.clear();
        subTooLong_ = false;
        state_ = State::kSubData;
        break;
      case State::kSubData:
        if (byte == telnet::kIac) {
          state_ = State::kSubCommand;
        } else if (payload_.size() < kLongestPayload) {
          payload_.push_back(byte);
        } else {
          // The rest is still read up to its end, or it would come out as data. A payload of 64
          // bytes is delivered; the 65th drops it whole.
          subTooLong_ = true;
        }
        break;
      case State::kSubCommand:
        if (byte == telnet::kIac) {
          if (payload_.size() < kLongestPayload) payload_.push_back(byte);
          else subTooLong_ = true;
          state_ = State::kSubData;
        } else {
          // IAC SE ends it; any other command inside is taken as its end too, as a peer that
          // forgot the SE would otherwise swallow the data after it.
          if (!subTooLong_) sink.Subnegotiation(subOption_, payload_);
          state_ = State::kData;
          if (byte != telnet::kSe) {
            state_ = State::kCommand;
            // The byte is read again as a command: in IAC SB 44 1 IAC WILL 3 the sink gets payload
            // {1}, then WILL 3. This goes one level deep, as kCommand cannot lead back here within
            // one byte.
            Feed(std::span(&byte, 1), sink);
          }
        }
        break;
    }
  }
}

void AppendTelnetData(std::vector<std::uint8_t>& out, std::uint8_t byte) {
  out.push_back(byte);
  if (byte == telnet::kIac) out.push_back(byte);
}

void AppendSubnegotiation(std::vector<std::uint8_t>& out, std::uint8_t option,
                          std::span<const std::uint8_t> payload) {
  out.insert(out.end(), {telnet::kIac, telnet::kSb, option});
  for (const std::uint8_t byte : payload) AppendTelnetData(out, byte);
  out.insert(out.end(), {telnet::kIac, telnet::kSe});
}

}  // namespace scanpipe::host
