/*
 * Cuts a byte stream into packets with a state machine that steps from first byte to length to
 * body. All progress lives in the members, so a packet may be split anywhere between calls to
 * Take, and one call may complete several. The first error is kept and stops the loop for good,
 * while frames finished earlier in that call stay with the caller.
 */
#include "platform/host/publish/frame_reader.h"

#include <algorithm>

#include "platform/host/publish/remaining_length.h"

namespace scanpipe::host::mqtt {

std::string FrameErrorText(FrameError error) {
  switch (error) {
    case FrameError::kLengthTooLong: return "a packet length longer than four bytes";
    case FrameError::kPacketTooLarge: return "a packet longer than this client takes";
    case FrameError::kReservedType: return "a packet of a reserved type";
  }
  return "a malformed packet";
}

std::optional<FrameError> FrameReader::Take(std::string_view bytes, std::vector<Frame>& frames) {
  while (!error_ && !bytes.empty()) {
    switch (step_) {
      case Step::kFirstByte: {
        firstByte_ = static_cast<std::uint8_t>(bytes.front());
        bytes.remove_prefix(1);
        const int type = firstByte_ >> 4;
        // Refusing 0 and 15 here means the later cast gives a declared PacketType.
        if (type == 0 || type == 15) {
          error_ = FrameError::kReservedType;
          break;
        }
        step_ = Step::kLength;
        lengthBytes_ = 0;
        length_ = 0;
        break;
      }
      case Step::kLength: {
        const auto byte = static_cast<std::uint8_t>(bytes.front());
        bytes.remove_prefix(1);
        // Bytes C8 01 give 72 + (1 << 7) = 200.
        length_ |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * lengthBytes_);
        ++lengthBytes_;
        if (byte & 0x80) {
          if (lengthBytes_ == kMostLengthBytes) error_ = FrameError::kLengthTooLong;
          break;
        }
        // Tested before the reserve, so a claimed length over the bound reserves nothing. A body
        // of 200 bytes counts as 1 + 2 + 200 = 203.
        if (1 + static_cast<std::size_t>(lengthBytes_) + length_ > largestPacket_) {
          error_ = FrameError::kPacketTooLarge;
          break;
        }
        body_.clear();
        body_.reserve(length_);
        step_ = Step::kBody;
        break;
      }
      case Step::kBody: {
        const std::size_t wanted = std::min<std::size_t>(length_ - body_.size(), bytes.size());
        body_.append(bytes.substr(0, wanted));
        bytes.remove_prefix(wanted);
        break;
      }
    }
    // A packet with nothing after its length is whole as soon as the length is.
    if (!error_ && step_ == Step::kBody && body_.size() == length_) {
      frames.push_back(Frame{static_cast<PacketType>(firstByte_ >> 4), static_cast<std::uint8_t>(firstByte_ & 0x0F),
                             std::move(body_)});
      body_ = std::string();
      step_ = Step::kFirstByte;
    }
  }
  return error_;
}

}  // namespace scanpipe::host::mqtt
