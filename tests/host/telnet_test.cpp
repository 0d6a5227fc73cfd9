// Telnet negotiation between two peers settles without loops, and the stream is taken apart and
// put together with IAC doubled wherever FFh is meant.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/network/telnet_codes.h"
#include "platform/host/network/telnet_options.h"
#include "platform/host/network/telnet_stream.h"

namespace scanpipe::host {
namespace {

using Side = TelnetOptions::Side;
namespace option = telnet::option;
using Bytes = std::vector<std::uint8_t>;

// Two peers whose negotiation bytes are passed to each other until both are quiet.
struct Peers {
  // Each peer holds its own view of the negotiation; fromA and fromB are the bytes each has sent
  // that the other has not yet received.
  TelnetOptions a, b;
  Bytes fromA, fromB;
  int messages = 0;

  // Empties `sent` before delivering, so a batch is delivered once, and collects the receiver's
  // replies in `answers` for the next delivery. Fewer than three bytes at the end would be
  // ignored. Each message delivered counts, whether or not it draws an answer.
  static void Deliver(Bytes& sent, TelnetOptions& to, Bytes& answers, int& messages) {
    const Bytes batch = std::move(sent);
    sent.clear();
    for (std::size_t i = 0; i + 2 < batch.size(); i += 3) {  // each message is IAC verb option
      to.Receive(batch[i + 1], batch[i + 2], answers);
      ++messages;
    }
  }
  // False if they are still talking after many rounds: a loop.
  bool Settle() {
    // A round carries a's bytes to b and then b's, including the answers just made, back to a. A
    // request and its agreement therefore pass in one round, and the next round's check finds both
    // queues empty.
    for (int round = 0; round < 50; ++round) {
      if (fromA.empty() && fromB.empty()) return true;
      Deliver(fromA, b, fromB, messages);
      Deliver(fromB, a, fromA, messages);
    }
    return false;
  }
};

TEST(TelnetOptions, TwoPeersSettleOnWhatBothAcceptWithoutLooping) {
  struct Case {
    const char* name;
    bool aAccepts, bAccepts;  // b's willingness to have the option on its side
    void (*start)(Peers&);
    bool enabled;
    int mostMessages;
  };
  const Case cases[] = {
      {"A asks B to do it, B agrees", true, true,
       [](Peers& p) { p.a.Request(Side::kHim, option::kComPort, true, p.fromA); }, true, 2},
      {"A asks, B refuses", true, false,
       [](Peers& p) { p.a.Request(Side::kHim, option::kComPort, true, p.fromA); }, false, 2},
      {"both ask at once", true, true,
       [](Peers& p) {
         // The two requests cross: neither peer has seen the other's when it sends its own. Each
         // must take the message that arrives as the answer to its request, which leaves two
         // messages in all.
         p.a.Request(Side::kHim, option::kComPort, true, p.fromA);
         p.b.Request(Side::kUs, option::kComPort, true, p.fromB);
       },
       true, 2},
      {"A asks on, then off before the answer", true, true,
       [](Peers& p) {
         // The second request comes while the first is unanswered. The limit of four leaves room
         // for DO, WILL, DONT, WONT: the wish to switch off follows once the answer is in.
         p.a.Request(Side::kHim, option::kComPort, true, p.fromA);
         p.a.Request(Side::kHim, option::kComPort, false, p.fromA);
       },
       false, 4},
      {"A asks on, off and on again before the answer", true, true,
       [](Peers& p) {
         // The third request takes back the second before anything more was sent, so only DO and
         // WILL fit the limit of two.
         p.a.Request(Side::kHim, option::kComPort, true, p.fromA);
         p.a.Request(Side::kHim, option::kComPort, false, p.fromA);
         p.a.Request(Side::kHim, option::kComPort, true, p.fromA);
       },
       true, 2},
      {"B offers, A takes it", true, true,
       [](Peers& p) { p.b.Request(Side::kUs, option::kComPort, true, p.fromB); }, true, 2},
      {"B offers one A does not accept", false, true,
       [](Peers& p) { p.b.Request(Side::kUs, option::kComPort, true, p.fromB); }, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peers peers;
    // Willingness is set before the case starts, since it decides whether an incoming offer or
    // request is agreed to or refused.
    if (c.aAccepts) peers.a.Accept(Side::kHim, option::kComPort);
    if (c.bAccepts) peers.b.Accept(Side::kUs, option::kComPort);
    c.start(peers);
    ASSERT_TRUE(peers.Settle());
    // An upper limit rather than an exact count. Settle alone would let through a needless
    // exchange that happens to die out within its 50 rounds.
    EXPECT_LE(peers.messages, c.mostMessages);
    EXPECT_EQ(peers.a.Enabled(Side::kHim, option::kComPort), c.enabled);
    // The same option seen from both ends: what is a's "him" is b's "us", so the two views must
    // agree once the talk is over.
    EXPECT_EQ(peers.b.Enabled(Side::kUs, option::kComPort), c.enabled);
    EXPECT_FALSE(peers.a.Pending(Side::kHim, option::kComPort));
  }
}

TEST(TelnetOptions, AnAnswerToNothingIsNotAnswered) {
  TelnetOptions options;
  options.Accept(Side::kUs, option::kBinary);
  Bytes out;
  options.Receive(telnet::kDo, option::kBinary, out);
  EXPECT_EQ(out, (Bytes{telnet::kIac, telnet::kWill, option::kBinary}));
  out.clear();
  // A server that repeats itself, or echoes our agreement back, must not start an exchange.
  options.Receive(telnet::kDo, option::kBinary, out);
  // The option named here and the one in the next line were never on, so being told they are off
  // changes nothing and needs no reply.
  options.Receive(telnet::kDont, option::kSuppressGoAhead, out);
  options.Receive(telnet::kWont, option::kComPort, out);
  EXPECT_TRUE(out.empty());
  // An option not accepted is refused once, however often it is offered.
  options.Receive(telnet::kWill, 0x63, out);
  // WILL speaks of the peer's side and DO of ours, so each side gets its own refusal: four
  // messages draw one DONT and one WONT.
  options.Receive(telnet::kWill, 0x63, out);
  options.Receive(telnet::kDo, 0x63, out);
  options.Receive(telnet::kDo, 0x63, out);
  EXPECT_EQ(out, (Bytes{telnet::kIac, telnet::kDont, 0x63, telnet::kIac, telnet::kWont, 0x63}));
  out.clear();
  // A withdrawal is acknowledged once.
  options.Receive(telnet::kDont, option::kBinary, out);
  // The first DONT has already switched the option off, so the second finds nothing to change and
  // adds no second WONT.
  options.Receive(telnet::kDont, option::kBinary, out);
  EXPECT_EQ(out, (Bytes{telnet::kIac, telnet::kWont, option::kBinary}));
  EXPECT_FALSE(options.Enabled(Side::kUs, option::kBinary));
}

// The decoder's events as text: D<hex> for data, N<verb>/<option>, S<option>:<payload hex>.
class Log final : public TelnetStreamDecoder::Sink {
 public:
  std::string text;
  void Data(std::uint8_t byte) override { text.append("D").append(Hex(byte)).append(" "); }
  void Negotiation(std::uint8_t verb, std::uint8_t opt) override {
    text.append("N").append(Hex(verb)).append("/").append(Hex(opt)).append(" ");
  }
  void Subnegotiation(std::uint8_t opt, std::span<const std::uint8_t> payload) override {
    text.append("S").append(Hex(opt)).append(":");
    for (const std::uint8_t byte : payload) text += Hex(byte);
    text += " ";
  }

 private:
  static std::string Hex(std::uint8_t byte) {
    static const char digits[] = "0123456789ABCDEF";
    // The high half of the byte comes first: 2Ch gives '2' and then 'C'. The braces build a string
    // of these two characters.
    return {digits[byte >> 4], digits[byte & 15]};
  }
};

TEST(TelnetStreamDecoder, TakesTheStreamApartWholeAndByteByByte) {
  struct Case {
    const char* name;
    Bytes input;
    std::string events;
  };
  // In the sub-negotiation holding FFh, option 44 is 2Ch and 101 is 65h; the first FF FF is one
  // payload byte, and the FF F0 after it ends the payload, giving S2C:650000FF. In the last case
  // FF FD closes the open payload and is also a command of its own, so both an S and an N event
  // follow.
  const Case cases[] = {
      {"plain data", {'1', '2', '\r'}, "D31 D32 D0D "},
      {"a doubled IAC is one data byte FFh", {'A', 0xFF, 0xFF, 'B'}, "D41 DFF D42 "},
      {"negotiation between data", {'A', 0xFF, 0xFD, 44, 'B'}, "D41 NFD/2C D42 "},
      {"a sub-negotiation whose value holds FFh",
       {0xFF, 0xFA, 44, 101, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xF0, 'Z'}, "S2C:650000FF D5A "},
      {"other commands mean nothing", {'A', 0xFF, 0xF1, 0xFF, 0xF9, 'B'}, "D41 D42 "},
      {"a sub-negotiation that never ends in SE still ends at the next command",
       {0xFF, 0xFA, 44, 106, 0x10, 0xFF, 0xFD, 0x00, 'C'}, "S2C:6A10 NFD/00 D43 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log whole, split;
    TelnetStreamDecoder wholeDecoder, splitDecoder;
    wholeDecoder.Feed(c.input, whole);
    // One byte per call puts a boundary at every place in the input, between IAC and its verb as
    // well, so the decoder has to carry its state from one Feed to the next.
    for (const std::uint8_t byte : c.input) splitDecoder.Feed(std::span(&byte, 1), split);
    EXPECT_EQ(whole.text, c.events);
    EXPECT_EQ(split.text, c.events);
  }
}

TEST(TelnetStreamDecoder, AnOverlongSubnegotiationIsDroppedAndWhatFollowsKept) {
  Bytes input{0xFF, 0xFA, 44};
  // Ten bytes over the limit. No event at all may come from this payload, not even a shortened
  // one.
  input.insert(input.end(), TelnetStreamDecoder::kLongestPayload + 10, 0x41);
  input.insert(input.end(), {0xFF, 0xF0, 'X', 0xFF, 0xFA, 44, 107, 0x30, 0xFF, 0xF0});
  Log log;
  TelnetStreamDecoder decoder;
  decoder.Feed(input, log);
  // 'X' is 58h and 107 is 6Bh: data right after the dropped payload comes through, and the next
  // sub-negotiation starts with an empty payload rather than with leftovers.
  EXPECT_EQ(log.text, "D58 S2C:6B30 ");
}

TEST(TelnetStream, WhatIsEncodedDecodesToTheSameBytes) {
  Bytes stream;
  for (const std::uint8_t byte : {0x00, 0xFF, 0x0D, 0xFF}) AppendTelnetData(stream, byte);
  const Bytes payload{1, 0x00, 0x00, 0xFF, 0xFF};  // SET-BAUDRATE 65535
  AppendSubnegotiation(stream, option::kComPort, payload);
  // Each FFh is doubled, in data and in the payload alike, while 0Dh goes out alone. The six FFh
  // bytes after the payload's zeros are not all data: two pairs stand for the value's two bytes,
  // and the next FF belongs to the closing FF F0.
  EXPECT_EQ(stream, (Bytes{0x00, 0xFF, 0xFF, 0x0D, 0xFF, 0xFF, 0xFF, 0xFA, 44, 1, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                           0xFF, 0xFF, 0xF0}));
  Log log;
  TelnetStreamDecoder decoder;
  decoder.Feed(stream, log);
  EXPECT_EQ(log.text, "D00 DFF D0D DFF S2C:010000FFFF ");
}

}  // namespace
}  // namespace scanpipe::host
