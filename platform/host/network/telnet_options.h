#pragma once
// Telnet option negotiation by the Q method of RFC 1143: each side of each option keeps its state
// and at most one queued change, so that two peers that both ask, or answer each other's answers,
// settle after one exchange instead of looping.

#include <array>
#include <cstdint>
#include <vector>

namespace scanpipe::host {

class TelnetOptions {
 public:
  enum class Side : std::uint8_t { kUs, kHim };  // kUs: WILL/WONT from us; kHim: DO/DONT to him

  // The options each side may have on: a peer's offer of any other is refused.
  void Accept(Side side, std::uint8_t option) { table_[option].side[Index(side)].accepted = true; }

  // Asks for an option on or off; what must be sent goes to `out`.
  void Request(Side side, std::uint8_t option, bool enable, std::vector<std::uint8_t>& out);
  // A WILL, WONT, DO or DONT from the peer; the answer, if any, goes to `out`.
  void Receive(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out);

  bool Enabled(Side side, std::uint8_t option) const;
  // A request of ours has had no answer yet.
  bool Pending(Side side, std::uint8_t option) const;

 private:
  enum class State : std::uint8_t { kNo, kYes, kWantNo, kWantYes };
  struct OneSide {
    State state = State::kNo;
    bool oppositeQueued = false;
    bool accepted = false;
    bool refused = false;  // an offer of an option not accepted has been answered
  };
  struct Option {
    std::array<OneSide, 2> side;
  };
  static std::size_t Index(Side side) { return side == Side::kUs ? 0 : 1; }
  static void Send(Side side, bool enable, std::uint8_t option, std::vector<std::uint8_t>& out);
  void Offered(Side side, std::uint8_t option, std::vector<std::uint8_t>& out);
  void Withdrawn(Side side, std::uint8_t option, std::vector<std::uint8_t>& out);

  std::array<Option, 256> table_{};
};

}  // namespace scanpipe::host
