#include "platform/host/machine/host_memory.h"

#include <new>

namespace scanpipe::host {

namespace {

constexpr std::uint32_t kSize = 0x100000;
constexpr std::uint32_t kPageStart = platform::Physical(platform::kColourVideoSegment, 0);
constexpr std::uint32_t kTickBytes = 4;  // the count's low and high words
// 80x25 colour text with the video signal on, as the BIOS leaves the copy in mode 3.
constexpr std::uint8_t kMode3ModeSelect = 0x29;

bool InPage(std::uint32_t address, std::uint32_t bytes) {
  return address >= kPageStart && address - kPageStart + bytes <= TerminalMirror::kPageBytes;
}

// The low byte of COMn's address word, n from 1; 0 for any other address.
int PortOfAddressWord(std::uint32_t address) {
  constexpr std::uint32_t kPorts = 4;
  if (address < platform::bda::kComBase || address >= platform::bda::kComBase + 2 * kPorts) return 0;
  const std::uint32_t offset = address - platform::bda::kComBase;
  return offset % 2 == 0 ? static_cast<int>(offset / 2 + 1) : 0;
}

bool InTickCount(std::uint32_t address) {
  return address >= platform::bda::kTickCount && address < platform::bda::kTickCount + kTickBytes;
}

}  // namespace

HostMemory::HostMemory(HostCpu& cpu, const std::array<std::uint16_t, 4>& comBases,
                       TerminalMirror& mirror)
    : cpu_(cpu), mirror_(mirror), bytes_(static_cast<std::uint8_t*>(std::calloc(kSize, 1))) {
  if (!bytes_) throw std::bad_alloc();
  for (std::size_t port = 0; port < comBases.size(); ++port) {
    WriteWord(platform::bda::kComBase + 2 * static_cast<std::uint32_t>(port), comBases[port]);
  }
  // Page 0's cursor where the terminal's is when the program starts; the other pages at 0.
  WriteWord(platform::bda::kCursorPositions,
            static_cast<std::uint16_t>(TerminalMirror::kFreshLineRow << 8));
  Write(platform::bda::kCgaModeSelectCopy, kMode3ModeSelect);
  // The ROM signature bytes stay 0: the host is no COMPAQ.
}

std::uint8_t HostMemory::Read(std::uint32_t address) {
  address %= kSize;
  if (InTickCount(address)) return ReadTickCount(address);
  if (InPage(address, 1)) return mirror_.Read(address - kPageStart);
  if (const int port = PortOfAddressWord(address); port != 0 && absentPortLookup_) {
    if (bytes_[address] == 0 && bytes_[address + 1] == 0) absentPortLookup_(port);
  }
  return bytes_[address];
}

void HostMemory::Write(std::uint32_t address, std::uint8_t value) {
  address %= kSize;
  if (InTickCount(address)) return;  // the timer interrupt's to keep, not the program's
  if (InPage(address, 1)) {
    mirror_.Write(address - kPageStart, value);
    return;
  }
  bytes_[address] = value;
}

void HostMemory::MoveWords(std::uint32_t destination, std::uint32_t source, std::uint32_t words) {
  if (InPage(destination, 2 * words) && InPage(source, 2 * words)) {
    mirror_.MoveWords(destination - kPageStart, source - kPageStart, words);
    return;
  }
  for (std::uint32_t i = 0; i < 2 * words; ++i) Write(destination + i, Read(source + i));
}

void HostMemory::FillWords(std::uint32_t destination, std::uint16_t value, std::uint32_t words) {
  if (InPage(destination, 2 * words)) {
    mirror_.FillWords(destination - kPageStart, value, words);
    return;
  }
  for (std::uint32_t i = 0; i < words; ++i) WriteWord(destination + 2 * i, value);
}

std::uint8_t HostMemory::ReadTickCount(std::uint32_t address) {
  if (address == platform::bda::kTickCount || address != lastTickByteRead_ + 1) {
    latchedTicks_ = cpu_.TickCount();
  }
  lastTickByteRead_ = address;
  const std::uint32_t byte = address - platform::bda::kTickCount;
  return static_cast<std::uint8_t>(latchedTicks_ >> (8 * byte));
}

}  // namespace scanpipe::host
