/*
 * Computes the reflected CRC-32 a byte at a time, from a table of 256 remainders built at compile
 * time.
 */
#include "platform/host/spool/record_checksum.h"

#include <array>

namespace scanpipe::host {

namespace {

constexpr std::uint32_t kReversedPolynomial = 0xEDB88320;

constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    std::uint32_t value = byte;
    // The low bit is taken first, hence the right shifts and the bit-reversed polynomial.
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ kReversedPolynomial : value >> 1;
    table[byte] = value;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

}  // namespace

std::uint32_t RecordChecksum(std::string_view bytes) {
  // Starting from all ones makes leading zero bytes count; empty input gives 0.
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char c : bytes) crc = kTable[(crc ^ static_cast<std::uint8_t>(c)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFF;
}

}  // namespace scanpipe::host
