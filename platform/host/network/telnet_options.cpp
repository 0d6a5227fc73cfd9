#include "platform/host/network/telnet_options.h"

#include "platform/host/network/telnet_codes.h"

namespace scanpipe::host {

void TelnetOptions::Send(Side side, bool enable, std::uint8_t option, std::vector<std::uint8_t>& out) {
  std::uint8_t verb = 0;
  if (side == Side::kUs) verb = enable ? telnet::kWill : telnet::kWont;
  else verb = enable ? telnet::kDo : telnet::kDont;
  out.insert(out.end(), {telnet::kIac, verb, option});
}

void TelnetOptions::Request(Side side, std::uint8_t option, bool enable, std::vector<std::uint8_t>& out) {
  OneSide& s = table_[option].side[Index(side)];
  const State settled = enable ? State::kYes : State::kNo;
  const State wantOther = enable ? State::kWantNo : State::kWantYes;
  const State wantThis = enable ? State::kWantYes : State::kWantNo;
  if (s.state == settled) return;
  if (s.state == (enable ? State::kNo : State::kYes)) {
    s.state = wantThis;
    Send(side, enable, option, out);
  } else if (s.state == wantOther) {
    s.oppositeQueued = true;  // asked after the answer to the other request
  } else if (s.state == wantThis) {
    s.oppositeQueued = false;  // back to what is already being asked
  }
}

// WILL to us for his side, DO for ours.
void TelnetOptions::Offered(Side side, std::uint8_t option, std::vector<std::uint8_t>& out) {
  OneSide& s = table_[option].side[Index(side)];
  switch (s.state) {
    case State::kNo:
      if (s.accepted) {
        s.state = State::kYes;
        Send(side, true, option, out);
      } else if (!s.refused) {
        // Refused once: a peer that asks again and again gets no further answer to send.
        s.refused = true;
        Send(side, false, option, out);
      }
      break;
    case State::kYes: break;  // an answer to nothing: not answered, or the two would loop
    case State::kWantNo:
      // Refusing our DONT with WILL is a peer error; either way it is on now or by the queue.
      if (s.oppositeQueued) {
        s.state = State::kYes;
        s.oppositeQueued = false;
      } else {
        s.state = State::kNo;
      }
      break;
    case State::kWantYes:
      if (s.oppositeQueued) {
        s.state = State::kWantNo;
        s.oppositeQueued = false;
        Send(side, false, option, out);
      } else {
        s.state = State::kYes;
      }
      break;
  }
}

// WONT to us for his side, DONT for ours.
void TelnetOptions::Withdrawn(Side side, std::uint8_t option, std::vector<std::uint8_t>& out) {
  OneSide& s = table_[option].side[Index(side)];
  switch (s.state) {
    case State::kNo: break;
    case State::kYes:
      s.state = State::kNo;
      Send(side, false, option, out);
      break;
    case State::kWantNo:
      if (s.oppositeQueued) {
        s.state = State::kWantYes;
        s.oppositeQueued = false;
        Send(side, true, option, out);
      } else {
        s.state = State::kNo;
      }
      break;
    case State::kWantYes:
      s.state = State::kNo;
      s.oppositeQueued = false;
      break;
  }
}

void TelnetOptions::Receive(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out) {
  switch (verb) {
    case telnet::kWill: Offered(Side::kHim, option, out); break;
    case telnet::kWont: Withdrawn(Side::kHim, option, out); break;
    case telnet::kDo: Offered(Side::kUs, option, out); break;
    case telnet::kDont: Withdrawn(Side::kUs, option, out); break;
    default: break;
  }
}

bool TelnetOptions::Enabled(Side side, std::uint8_t option) const {
  return table_[option].side[Index(side)].state == State::kYes;
}

bool TelnetOptions::Pending(Side side, std::uint8_t option) const {
  const State state = table_[option].side[Index(side)].state;
  return state == State::kWantYes || state == State::kWantNo;
}

}  // namespace scanpipe::host
