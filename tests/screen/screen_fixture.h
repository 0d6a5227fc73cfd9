#pragma once
// A screen writer started on a simulated PC with a chosen adapter, mode and cursor, whose
// memory records the block moves and fills that make a scroll.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/run_time.h"
#include "platform/sim/sim_pc.h"
#include "screen/screen_writer.h"

namespace scanpipe::testing {

struct BlockCall {
  enum class Kind : std::uint8_t { kMove, kFill };
  Kind kind;
  std::uint32_t destination;
  std::uint32_t sourceOrValue;
  std::uint32_t words;
  bool operator==(const BlockCall&) const = default;
};

// Where in the I/O log a memory access fell: the number of port accesses before it.
struct MemoryMark {
  std::uint32_t address;
  std::size_t ioBefore;
};

class RecordingMemory : public platform::Memory {
 public:
  RecordingMemory(platform::Memory& inner, const sim::SimIoBus& bus) : inner_(inner), bus_(bus) {}
  std::uint8_t Read(std::uint32_t address) override { return inner_.Read(address); }
  void Write(std::uint32_t address, std::uint8_t value) override {
    writes.push_back({address, bus_.log().size()});
    inner_.Write(address, value);
  }
  void MoveWords(std::uint32_t destination, std::uint32_t source, std::uint32_t words) override {
    calls.push_back({BlockCall::Kind::kMove, destination, source, words});
    blockMarks.push_back({destination, bus_.log().size()});
    inner_.MoveWords(destination, source, words);
  }
  void FillWords(std::uint32_t destination, std::uint16_t value, std::uint32_t words) override {
    calls.push_back({BlockCall::Kind::kFill, destination, value, words});
    blockMarks.push_back({destination, bus_.log().size()});
    inner_.FillWords(destination, value, words);
  }
  void Clear() {
    calls.clear();
    writes.clear();
    blockMarks.clear();
  }
  int scrolls() const {
    int moves = 0;
    for (const BlockCall& call : calls) moves += call.kind == BlockCall::Kind::kMove;
    return moves;
  }

  std::vector<BlockCall> calls;
  std::vector<MemoryMark> writes;
  std::vector<MemoryMark> blockMarks;

 private:
  platform::Memory& inner_;
  const sim::SimIoBus& bus_;
};

struct ScreenSetup {
  sim::Adapter adapter = sim::Adapter::kVga;
  std::uint8_t mode = 3;
  std::uint8_t biosRow = 0;  // where DOS left the cursor, counted from 0
  std::uint8_t biosColumn = 0;
  std::vector<std::string> environment = {};
};

// Letters A to Z over and over: each byte of a long text tells where it came from.
inline Text Letters(std::size_t length, char first = 'A') {
  Text text(length);
  for (std::size_t i = 0; i < length; ++i) {
    text[i] = static_cast<std::uint8_t>('A' + (first - 'A' + i) % 26);
  }
  return text;
}

class ScreenOnSim {
 public:
  explicit ScreenOnSim(const ScreenSetup& setup = {}) {
    machine.video.Install(setup.adapter, setup.mode);
    machine.video.PlaceCursor(0, setup.biosRow, setup.biosColumn);
    machine.dos.SetEnvironment(setup.environment);
  }
  // Adapter detection and ScreenInit, as the start-up frame runs them.
  void Start() {
    DetectAdapter(runTime);
    ScreenInit(runTime);
  }
  std::pair<int, int> position() const {
    return {runTime.screen.screenRow, runTime.screen.screenColumn};
  }
  // The BIOS data area's cursor word of page 0: (row, column) from 0.
  std::pair<int, int> biosPosition() {
    const std::uint16_t word = machine.memory.ReadWord(platform::bda::kCursorPositions);
    return {word >> 8, word & 0xFF};
  }
  std::string Row(int row) {
    const std::vector<std::uint8_t> cells = machine.video.RowText(row);
    return {cells.begin(), cells.end()};
  }

  sim::SimPc machine;
  RecordingMemory memory{machine.memory, machine.bus};
  platform::Pc pc{machine.bus, memory, machine.cpu, machine.bios, machine.dos,
                  machine.serialDevices};
  RunTime runTime{pc};
};

}  // namespace scanpipe::testing
