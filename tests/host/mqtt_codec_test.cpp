// The MQTT packets as bytes on the wire, and the reader that takes a broker's stream in pieces.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/host/publish/broker_packets.h"
#include "platform/host/publish/client_packets.h"
#include "platform/host/publish/frame_reader.h"
#include "platform/host/publish/remaining_length.h"

namespace scanpipe::host::mqtt {
namespace {

using namespace std::string_literals;

// Both sides of a comparison go through this, so a failure prints readable bytes, zeros included.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // Plain char may be signed: without the cast FFh would be -1, and its shift would index before
    // the digits.
    const auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 15];
    out += ' ';
  }
  return out;
}

TEST(MqttRemainingLength, EncodesAtEveryByteBoundary) {
  struct Case {
    std::uint32_t length;
    std::string bytes;
  };
  // Seven bits to a byte, lowest first, the top bit set while more follow: 16,384 is 128 * 128,
  // hence 80 80 01. The s suffix keeps the zero bytes, which would end a plain C string.
  const Case cases[] = {
      {0, "\x00"s},
      {127, "\x7f"s},
      {128, "\x80\x01"s},
      {16'383, "\xff\x7f"s},
      {16'384, "\x80\x80\x01"s},
      {2'097'151, "\xff\xff\x7f"s},
      {2'097'152, "\x80\x80\x80\x01"s},
      {268'435'455, "\xff\xff\xff\x7f"s},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendRemainingLength(out, c.length);
    EXPECT_EQ(Hex(out), Hex(c.bytes)) << c.length;
  }
  std::string out;
  // 268,435,456 is 2 to the 28th, one more than four groups of seven bits hold.
  EXPECT_THROW(AppendRemainingLength(out, 268'435'456), std::length_error);
}

TEST(MqttClientPackets, EncodeAsTheProtocolLaysThemOut) {
  ConnectRequest anonymous{"scanpipe-1", false, 30, std::nullopt, std::nullopt, std::nullopt};
  ConnectRequest named{"c", true, 0x1234, "ann", "s3cret", std::nullopt};
  ConnectRequest userOnly{"c", false, 60, "ann", std::nullopt, std::nullopt};
  ConnectRequest passwordOnly{"c", false, 60, std::nullopt, "s3cret", std::nullopt};  // 3.1.1: no password without a user
  // The will between the client id and the user: its topic and message, QoS 1, retained.
  ConnectRequest willed{"c", false, 60, "ann", std::nullopt, Will{"s/h/COM1", "off", true}};
  struct Case {
    const char* what;
    std::string packet;
    std::string bytes;
  };
  const Case cases[] = {
      {"CONNECT, persistent, anonymous", EncodeConnect(anonymous),
       "\x10\x16\x00\x04MQTT\x04\x00\x00\x1e\x00\x0ascanpipe-1"s},
      {"CONNECT, clean, user and password", EncodeConnect(named),
       "\x10\x1a\x00\x04MQTT\x04\xc2\x12\x34\x00\x01" "c\x00\x03" "ann\x00\x06s3cret"s},
      {"CONNECT, user only", EncodeConnect(userOnly), "\x10\x12\x00\x04MQTT\x04\x80\x00\x3c\x00\x01" "c\x00\x03" "ann"s},
      {"CONNECT, password without user", EncodeConnect(passwordOnly), "\x10\x0d\x00\x04MQTT\x04\x00\x00\x3c\x00\x01" "c"s},
      {"CONNECT, a retained will", EncodeConnect(willed),
       "\x10\x21\x00\x04MQTT\x04\xac\x00\x3c\x00\x01" "c\x00\x08s/h/COM1\x00\x03off\x00\x03" "ann"s},
      {"PUBLISH QoS 1", EncodePublish({"a/B", "hi", 1, false, false, 0x0102}), "\x32\x09\x00\x03" "a/B\x01\x02hi"s},
      {"PUBLISH QoS 1 re-sent", EncodePublish({"t", "", 1, true, false, 7}), "\x3a\x05\x00\x01t\x00\x07"s},
      {"PUBLISH QoS 0 retained", EncodePublish({"t", "x", 0, false, true, 0}), "\x31\x04\x00\x01tx"s},
      {"PUBACK", EncodePuback(0xBEEF), "\x40\x02\xbe\xef"s},
      {"SUBSCRIBE", EncodeSubscribe(5, {"a/ack", "b/#"}), "\x82\x10\x00\x05\x00\x05" "a/ack\x01\x00\x03" "b/#\x01"s},
      {"PINGREQ", EncodePingreq(), "\xc0\x00"s},
      {"DISCONNECT", EncodeDisconnect(), "\xe0\x00"s},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(c.packet), Hex(c.bytes)) << c.what;
}

TEST(MqttClientPackets, ALargePayloadTakesALongerLength) {
  // The rest of the packet is 2 bytes of topic length, 1 of topic, 2 of packet id and 200 of
  // payload: 205, past the 127 that one length byte can give.
  const std::string packet = EncodePublish({"t", std::string(200, 'x'), 1, false, false, 1});
  EXPECT_EQ(Hex(packet.substr(0, 3)), Hex("\x32\xcd\x01"s));  // 205 = 0x4d + 1 * 128
  EXPECT_EQ(packet.size(), 3u + 205u);
  // A topic's length goes out in 16 bits, so 65,535 bytes is the most; one more must throw rather
  // than wrap to 0.
  EXPECT_THROW(EncodePublish({std::string(65'536, 't'), "", 1, false, false, 1}), std::length_error);
}

// Every packet a broker sends, and ours, read back whole from one piece, from two pieces split
// at every byte, and a byte at a time.
TEST(MqttFrameReader, TakesPacketsSplitAnywhere) {
  const std::vector<std::string> packets = {
      "\x20\x02\x01\x00"s,                                   // CONNACK, session present
      EncodePublish({"t/x", std::string(300, 'p'), 1, true, false, 9}),
      "\x40\x02\x00\x09"s,                                   // PUBACK
      "\x90\x04\x00\x05\x01\x80"s,                           // SUBACK, one granted, one refused
      "\xd0\x00"s,                                           // PINGRESP
      EncodeConnect({"id", false, 10, "u", "p", std::nullopt}),
  };
  std::string stream;
  for (const std::string& p : packets) stream += p;

  std::vector<Frame> expected;
  for (const std::string& p : packets) {
    FrameReader whole(1 << 16);
    std::vector<Frame> one;
    ASSERT_FALSE(whole.Take(p, one));
    ASSERT_EQ(one.size(), 1u) << Hex(p);
    expected.push_back(one.front());
  }
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    FrameReader reader(1 << 16);
    std::vector<Frame> frames;
    ASSERT_FALSE(reader.Take(std::string_view(stream).substr(0, split), frames));
    ASSERT_FALSE(reader.Take(std::string_view(stream).substr(split), frames));
    ASSERT_EQ(frames, expected) << "split at " << split;
  }
  FrameReader reader(1 << 16);
  std::vector<Frame> frames;
  for (const char c : stream) ASSERT_FALSE(reader.Take(std::string_view(&c, 1), frames));
  EXPECT_EQ(frames, expected);

  EXPECT_EQ(ParseConnack(expected[0]), (Connack{true, 0}));
  EXPECT_EQ(ParsePublish(expected[1]), (Publish{"t/x", std::string(300, 'p'), 1, true, false, 9}));
  EXPECT_EQ(ParsePuback(expected[2]), 9);
  EXPECT_EQ(ParseSuback(expected[3]), (Suback{5, {1, kSubscriptionFailed}}));
  EXPECT_TRUE(IsPingresp(expected[4]));
}

TEST(MqttFrameReader, RefusesMalformedStreams) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t largest;
    std::optional<FrameError> error;
  };
  const Case cases[] = {
      {"a fifth length byte", "\x30\x80\x80\x80\x80\x01"s, 1u << 30, FrameError::kLengthTooLong},
      {"four length bytes, the last with its top bit", "\x30\xff\xff\xff\xff"s, 1u << 30, FrameError::kLengthTooLong},
      {"the largest length, still being read", "\x30\xff\xff\xff\x7f"s, 1u << 30, std::nullopt},
      {"one byte over the bound", "\x90\x05"s, 6, FrameError::kPacketTooLarge},
      {"exactly the bound", "\x30\x04\x00\x01tx"s, 6, std::nullopt},
      {"type 0", "\x00\x00"s, 100, FrameError::kReservedType},
      {"type 15", "\xf0\x00"s, 100, FrameError::kReservedType},
  };
  for (const Case& c : cases) {
    FrameReader reader(c.largest);
    std::vector<Frame> frames;
    EXPECT_EQ(reader.Take(c.bytes, frames), c.error) << c.what;
    if (c.error) {
      // Spent: nothing more is taken, not even a well-formed packet.
      EXPECT_EQ(reader.Take("\xd0\x00"s, frames), c.error) << c.what;
      EXPECT_TRUE(frames.empty()) << c.what;
    }
  }
}

// A PUBLISH over the bound is read to its end and given back with its head alone, so its packet
// id can be acknowledged; the packet after it is read as ever, wherever the pieces are cut.
TEST(MqttFrameReader, APublishOverTheBoundKeepsItsHeadAndTheStreamItsPlace) {
  const std::string big = EncodePublish({"a/b", std::string(5000, 'x'), 1, false, false, 77});
  const std::string stream = big + "\x40\x02\x00\x09"s;
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{700}, stream.size()}) {
    FrameReader reader(100);
    std::vector<Frame> frames;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      ASSERT_FALSE(reader.Take(std::string_view(stream).substr(at, piece), frames)) << piece;
    }
    ASSERT_EQ(frames.size(), 2u) << piece;
    EXPECT_EQ(frames[0].dropped, 5000u) << piece;
    EXPECT_EQ(ParsePublish(frames[0]), (Publish{"a/b", "", 1, false, false, 77})) << piece;
    EXPECT_EQ(ParsePuback(frames[1]), 9) << piece;
  }
}

TEST(MqttBrokerPackets, RefuseFramesThatDoNotHoldTheirFields) {
  struct Case {
    const char* what;
    Frame frame;
    bool parses;
  };
  using T = PacketType;
  // A frame parses when it is well formed, whatever it says: a CONNACK with code 5 is a refusal,
  // yet a valid answer. PUBLISH flags hold the QoS in bits 1 and 2, so 02h is QoS 1 and 06h the
  // forbidden 3; 08h, the re-sent flag, has no meaning at QoS 0. Packet id 0 is refused, as the
  // protocol reserves it.
  const Case cases[] = {
      {"CONNACK too short", {T::kConnack, 0, "\x00"s}, false},
      {"CONNACK too long", {T::kConnack, 0, "\x00\x00\x00"s}, false},
      {"CONNACK reserved flag bits", {T::kConnack, 0, "\x02\x00"s}, false},
      {"CONNACK header flags", {T::kConnack, 1, "\x00\x00"s}, false},
      {"CONNACK refused", {T::kConnack, 0, "\x00\x05"s}, true},
      {"PUBACK short", {T::kPuback, 0, "\x01"s}, false},
      {"PUBACK long", {T::kPuback, 0, "\x00\x01\x02"s}, false},
      {"SUBACK without codes", {T::kSuback, 0, "\x00\x01"s}, false},
      {"SUBACK code 3", {T::kSuback, 0, "\x00\x01\x03"s}, false},
      {"PUBLISH topic past the end", {T::kPublish, 0x02, "\x00\x05" "ab"s}, false},
      {"PUBLISH QoS 1 without packet id", {T::kPublish, 0x02, "\x00\x01t\x00"s}, false},
      {"PUBLISH packet id 0", {T::kPublish, 0x02, "\x00\x01t\x00\x00"s}, false},
      {"PUBLISH QoS 3", {T::kPublish, 0x06, "\x00\x01t\x00\x01"s}, false},
      {"PUBLISH QoS 0 with DUP", {T::kPublish, 0x08, "\x00\x01t"s}, false},
      {"PUBLISH QoS 0, empty payload", {T::kPublish, 0x00, "\x00\x01t"s}, true},
      {"PUBLISH empty topic QoS 1", {T::kPublish, 0x02, "\x00\x00\x00\x01"s}, true},
      {"PINGRESP with a body", {T::kPingresp, 0, "x"s}, false},
  };
  for (const Case& c : cases) {
    bool parsed = false;
    switch (c.frame.type) {
      case T::kConnack: parsed = ParseConnack(c.frame).has_value(); break;
      case T::kPuback: parsed = ParsePuback(c.frame).has_value(); break;
      case T::kSuback: parsed = ParseSuback(c.frame).has_value(); break;
      case T::kPublish: parsed = ParsePublish(c.frame).has_value(); break;
      case T::kPingresp: parsed = IsPingresp(c.frame); break;
      // A case of a type without a parser here fails the test instead of passing as "does not
      // parse".
      default: FAIL() << c.what;
    }
    EXPECT_EQ(parsed, c.parses) << c.what;
  }
  EXPECT_EQ(ConnackCodeText(4), "bad user name or password");
  EXPECT_EQ(ConnackCodeText(5), "not authorised");
  EXPECT_EQ(ConnackCodeText(2), "it rejects the client id");
  // A code without a text of its own is given by its number, so the cause still tells what the
  // broker answered.
  EXPECT_EQ(ConnackCodeText(9), "return code 9");
}

}  // namespace
}  // namespace scanpipe::host::mqtt
