/*
 * Holds a flat megabyte, zeroed at the start, where addresses wrap at its size: 0x100000 reaches
 * byte 0, as on a PC with its A20 line off.
 */
#pragma once
// The simulated PC's first megabyte.

#include <cstdint>
#include <vector>

#include "platform/memory.h"

namespace scanpipe::sim {

class SimMemory : public platform::Memory {
 public:
  SimMemory() : bytes_(kSize, 0) {}
  std::uint8_t Read(std::uint32_t address) override { return bytes_[address % kSize]; }
  void Write(std::uint32_t address, std::uint8_t value) override { bytes_[address % kSize] = value; }
  void MoveWords(std::uint32_t destination, std::uint32_t source, std::uint32_t words) override {
    // Copies upward byte by byte, so a destination overlapping just above its source picks up
    // bytes already overwritten.
    for (std::uint32_t i = 0; i < 2 * words; ++i) Write(destination + i, Read(source + i));
  }
  void FillWords(std::uint32_t destination, std::uint16_t value, std::uint32_t words) override {
    for (std::uint32_t i = 0; i < words; ++i) WriteWord(destination + 2 * i, value);
  }

 private:
  static constexpr std::uint32_t kSize = 0x100000;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace scanpipe::sim
