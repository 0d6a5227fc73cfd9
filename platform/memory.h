#pragma once
// The real-mode memory the run time touches: the BIOS data area, the ROM signature bytes and the
// text video memory. Addresses are physical (segment * 16 + offset).

#include <cstdint>

namespace scanpipe::platform {

constexpr std::uint32_t Physical(std::uint16_t segment, std::uint16_t offset) {
  return (static_cast<std::uint32_t>(segment) << 4) + offset;
}

class Memory {
 public:
  virtual ~Memory() = default;
  virtual std::uint8_t Read(std::uint32_t address) = 0;
  virtual void Write(std::uint32_t address, std::uint8_t value) = 0;
  // One REP MOVSW: copies `words` words upwards from source to destination. A scroll of the text
  // window is one such move, which lets a host that mirrors video memory see it as a scroll.
  virtual void MoveWords(std::uint32_t destination, std::uint32_t source, std::uint32_t words) = 0;
  // One REP STOSW: fills `words` words with the same value.
  virtual void FillWords(std::uint32_t destination, std::uint16_t value, std::uint32_t words) = 0;

  std::uint16_t ReadWord(std::uint32_t address) {
    return static_cast<std::uint16_t>(Read(address) | (Read(address + 1) << 8));
  }
  // Low byte first, as the 8088 stores a word; a video cell is character then attribute.
  void WriteWord(std::uint32_t address, std::uint16_t value) {
    Write(address, static_cast<std::uint8_t>(value));
    Write(address + 1, static_cast<std::uint8_t>(value >> 8));
  }
};

// Addresses the run time reads or writes.
namespace bda {
inline constexpr std::uint16_t kSegment = 0x40;
inline constexpr std::uint32_t kComBase = Physical(kSegment, 0x00);  // four words, COM1 to COM4
inline constexpr std::uint32_t kCursorPositions = Physical(kSegment, 0x50);  // a word per page
inline constexpr std::uint32_t kCgaModeSelectCopy = Physical(kSegment, 0x65);
inline constexpr std::uint32_t kTickCount = Physical(kSegment, 0x6C);  // low word of the count
}  // namespace bda

inline constexpr std::uint32_t kRomSignature = 0xFFFEA;  // "COMPAQ" on those machines
inline constexpr std::uint16_t kColourVideoSegment = 0xB800;
inline constexpr std::uint16_t kMonoVideoSegment = 0xB000;

}  // namespace scanpipe::platform
