// A telnet server's stream: the same data, negotiations and sub-negotiations however it is cut
// into reads, and those events, encoded again, decoded to the same events.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/host/network/telnet_codes.h"
#include "platform/host/network/telnet_stream.h"

namespace {
using scanpipe::host::TelnetStreamDecoder;

struct Event {
  int kind;  // 0 data, 1 negotiation, 2 sub-negotiation
  std::uint8_t a, b;
  std::vector<std::uint8_t> payload;
  bool operator==(const Event&) const = default;
};

class Recorder final : public TelnetStreamDecoder::Sink {
 public:
  std::vector<Event> events;
  void Data(std::uint8_t byte) override { events.push_back({0, byte, 0, {}}); }
  void Negotiation(std::uint8_t verb, std::uint8_t option) override { events.push_back({1, verb, option, {}}); }
  void Subnegotiation(std::uint8_t option, std::span<const std::uint8_t> payload) override {
    if (payload.size() > TelnetStreamDecoder::kLongestPayload) std::abort();
    events.push_back({2, option, 0, {payload.begin(), payload.end()}});
  }
};

std::vector<Event> Decoded(std::span<const std::uint8_t> stream, std::uint32_t seed) {
  TelnetStreamDecoder decoder;
  Recorder recorder;
  std::uint32_t state = seed | 1;
  for (std::size_t at = 0; at < stream.size();) {
    std::size_t length = stream.size() - at;
    if (seed != 0) {
      state ^= state << 13, state ^= state >> 17, state ^= state << 5;
      length = std::min<std::size_t>(length, 1 + state % 7);
    }
    decoder.Feed(stream.subspan(at, length), recorder);
    at += length;
  }
  return recorder.events;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::uint32_t seed = input.ConsumeIntegral<std::uint32_t>() | 1;
  const std::vector<std::uint8_t> stream = input.ConsumeRemainingBytes<std::uint8_t>();
  const std::vector<Event> whole = Decoded(stream, 0);
  if (Decoded(stream, seed) != whole) std::abort();

  std::vector<std::uint8_t> encoded;
  for (const Event& event : whole) {
    namespace telnet = scanpipe::host::telnet;
    if (event.kind == 0) scanpipe::host::AppendTelnetData(encoded, event.a);
    if (event.kind == 1) encoded.insert(encoded.end(), {telnet::kIac, event.a, event.b});
    if (event.kind == 2) scanpipe::host::AppendSubnegotiation(encoded, event.a, event.payload);
  }
  if (Decoded(encoded, 0) != whole) std::abort();
  return 0;
}
