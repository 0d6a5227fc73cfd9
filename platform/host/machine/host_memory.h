#pragma once
// The host's first megabyte: a plain array for what the run time keeps there, with the BIOS data
// area filled in as the host's BIOS would, the tick count read from the host's clock and the
// text page of the colour display mirrored to the terminal.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include "platform/host/machine/host_cpu.h"
#include "platform/host/console/terminal_mirror.h"
#include "platform/memory.h"

namespace scanpipe::host {

class HostMemory : public platform::Memory {
 public:
  // `comBases`: the BIOS data area's words for COM1 to COM4, 0 for a port with no device.
  HostMemory(HostCpu& cpu, const std::array<std::uint16_t, 4>& comBases, TerminalMirror& mirror);

  // Told each time the program looks up the address of a port that has none (1 to 4): the moment
  // it learns the port is absent, which the host may explain.
  void OnAbsentPortLookup(std::function<void(int port)> told) { absentPortLookup_ = std::move(told); }

  std::uint8_t Read(std::uint32_t address) override;
  void Write(std::uint32_t address, std::uint8_t value) override;
  void MoveWords(std::uint32_t destination, std::uint32_t source, std::uint32_t words) override;
  void FillWords(std::uint32_t destination, std::uint16_t value, std::uint32_t words) override;

 private:
  std::uint8_t ReadTickCount(std::uint32_t address);

  struct FreeBytes {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
  };

  HostCpu& cpu_;
  TerminalMirror& mirror_;
  std::function<void(int)> absentPortLookup_;
  // Zeroed by calloc, whose fresh pages stay untouched until written: a run uses a few pages of
  // the megabyte, and filling it all would cost a page fault for each of its 256 pages.
  std::unique_ptr<std::uint8_t[], FreeBytes> bytes_;
  // A word or double word of the tick count read byte by byte, lowest first, sees one count,
  // as the processor's single read of it would.
  std::uint32_t latchedTicks_ = 0;
  std::uint32_t lastTickByteRead_ = 0;
};

}  // namespace scanpipe::host
