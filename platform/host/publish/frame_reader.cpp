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
        length_ |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * lengthBytes_);
        ++lengthBytes_;
        if (byte & 0x80) {
          if (lengthBytes_ == kMostLengthBytes) error_ = FrameError::kLengthTooLong;
          break;
        }
        body_.clear();
        if (1 + static_cast<std::size_t>(lengthBytes_) + length_ > largestPacket_) {
          if (static_cast<PacketType>(firstByte_ >> 4) != PacketType::kPublish) {
            error_ = FrameError::kPacketTooLarge;
            break;
          }
          kept_ = std::min<std::uint32_t>(length_, 2);
          step_ = Step::kSkip;
          break;
        }
        body_.reserve(length_);
        step_ = Step::kBody;
        break;
      }
      case Step::kSkip: {
        // The head is kept as far as it goes, the rest counted as it goes by.
        const std::size_t head = std::min<std::size_t>(kept_ - body_.size(), bytes.size());
        body_.append(bytes.substr(0, head));
        bytes.remove_prefix(head);
        if (body_.size() == 2 && kept_ == 2) {
          // The topic's length is known: the head runs to the packet id after the topic.
          const std::uint32_t topic = (static_cast<std::uint8_t>(body_[0]) << 8) | static_cast<std::uint8_t>(body_[1]);
          const std::uint32_t id = (firstByte_ & flags::kPublishQosMask) != 0 ? 2 : 0;
          kept_ = std::min(length_, 2 + topic + id);
        }
        if (body_.size() < kept_) break;
        const std::uint32_t rest = length_ - kept_;
        const std::size_t skipped = std::min<std::size_t>(rest - skipped_, bytes.size());
        skipped_ += static_cast<std::uint32_t>(skipped);
        bytes.remove_prefix(skipped);
        if (skipped_ == rest) {
          frames.push_back(Frame{PacketType::kPublish, static_cast<std::uint8_t>(firstByte_ & 0x0F), std::move(body_), rest});
          body_ = std::string();
          skipped_ = 0;
          step_ = Step::kFirstByte;
        }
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
