#pragma once
// The tables behind the option text after "COMn:".

#include <array>
#include <cstdint>

namespace scanpipe {

// The accepted speeds, each divided by 5 so that 115200 fits a word; the divisor is 23040
// divided by the entry.
extern const std::array<std::uint16_t, 14> speedTable;

struct ParityEntry {
  std::uint8_t letter;
  std::uint8_t lineControlBits;  // LCR bits 3-5
};
extern const std::array<ParityEntry, 5> parityTable;

}  // namespace scanpipe
