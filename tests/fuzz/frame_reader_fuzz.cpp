// A broker's bytes in pieces of any size: the same packets (or the same error) as read whole, and
// each packet, encoded again, read back as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/publish/frame_reader.h"
#include "platform/host/publish/remaining_length.h"

namespace {
using scanpipe::host::mqtt::Frame;
using scanpipe::host::mqtt::FrameReader;

constexpr std::size_t kLargestPacket = 4096;

std::string Encoded(const Frame& frame) {
  std::string bytes(1, static_cast<char>(static_cast<unsigned>(frame.type) << 4 | frame.flags));
  scanpipe::host::mqtt::AppendRemainingLength(bytes, static_cast<std::uint32_t>(frame.body.size()));
  return bytes.append(frame.body);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto seed = input.ConsumeIntegral<std::uint32_t>();
  const std::string stream = input.ConsumeRemainingBytesAsString();

  std::vector<Frame> whole;
  FrameReader wholeReader(kLargestPacket);
  const auto wholeError = wholeReader.Take(stream, whole);

  // The same bytes cut where the seed says, down to one byte a piece.
  std::vector<Frame> pieces;
  FrameReader pieceReader(kLargestPacket);
  std::optional<scanpipe::host::mqtt::FrameError> pieceError;
  std::uint32_t state = seed | 1;
  for (std::size_t at = 0; at < stream.size();) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    const std::size_t length = std::min<std::size_t>(stream.size() - at, 1 + state % 9);
    pieceError = pieceReader.Take(std::string_view(stream).substr(at, length), pieces);
    at += length;
  }
  if (pieces != whole || pieceError != wholeError) std::abort();

  for (const Frame& frame : whole) {
    if (frame.body.size() + 2 > kLargestPacket) std::abort();
    std::vector<Frame> again;
    FrameReader reader(kLargestPacket);
    if (reader.Take(Encoded(frame), again) || again.size() != 1 || again[0] != frame) std::abort();
  }
  return 0;
}
