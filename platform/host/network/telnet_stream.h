#pragma once
// The byte stream of a telnet connection taken apart into data, option negotiation and
// sub-negotiations, and put together the other way. IAC is doubled wherever a byte FFh is meant,
// in data and inside a sub-negotiation alike; any of it may be split across reads.

#include <cstdint>
#include <span>
#include <vector>

namespace scanpipe::host {

class TelnetStreamDecoder {
 public:
  class Sink {
   public:
    virtual void Data(std::uint8_t byte) = 0;
    virtual void Negotiation(std::uint8_t verb, std::uint8_t option) = 0;
    virtual void Subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload) = 0;

   protected:
    ~Sink() = default;
  };

  void Feed(std::span<const std::uint8_t> input, Sink& sink);

  // A sub-negotiation longer than this is a peer gone wrong; it is dropped, not kept growing.
  static constexpr std::size_t kLongestPayload = 64;

 private:
  enum class State : std::uint8_t { kData, kCommand, kVerb, kSubOption, kSubData, kSubCommand };
  State state_ = State::kData;
  std::uint8_t verb_ = 0;
  std::uint8_t subOption_ = 0;
  bool subTooLong_ = false;
  std::vector<std::uint8_t> payload_;
};

// Appends one data byte, doubled if it is IAC.
void AppendTelnetData(std::vector<std::uint8_t>& out, std::uint8_t byte);
// Appends IAC SB option payload IAC SE with every FFh of the payload doubled.
void AppendSubnegotiation(std::vector<std::uint8_t>& out, std::uint8_t option,
                          std::span<const std::uint8_t> payload);

}  // namespace scanpipe::host
