#pragma once
// A run time on the simulated PC with the critical-error handler in its vector, as the start-up
// frame leaves it, and helpers for the file on the simulated disk.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/raise_error.h"
#include "frame/startup.h"
#include "output/close_file.h"
#include "output/open_file.h"
#include "output/write_line.h"
#include "tests/support/sim_fixture.h"

namespace scanpipe::testing {

class OutputTest : public ::testing::Test {
 protected:
  OutputTest() {
    sim.runTime.startup.dosVersion = sim.machine.dos.GetVersion();
    sim.machine.cpu.vectorEntry(platform::vectors::kCriticalError) = [this](platform::Registers& registers) {
      CriticalErrorHandler(sim.runTime, registers);
    };
  }

  RunTime& runTime() { return sim.runTime; }
  sim::SimDosFiles& files() { return sim.machine.dos.files; }
  void SetDosVersion(std::uint8_t major) {
    sim.machine.dos.SetVersion(major, 0);
    sim.runTime.startup.dosVersion = major;
  }

  void Open(std::string_view name, std::uint16_t openMode = open_mode::kOutput, std::int16_t recordLength = 128,
            std::uint16_t fileNumber = 1) {
    OpenFile(sim.runTime, fileNumber, T(name), openMode, recordLength);
  }

  // The run-time error that `action` raises; 0 when it raises none.
  template <typename Action>
  int ErrorOf(Action&& action) {
    try {
      action();
    } catch (const RaisedError&) {
      return sim.runTime.errors.errorNumber;
    }
    return 0;
  }

  std::filesystem::path OnDisk(std::string_view name) const { return sim.machine.disk() / name; }
  std::string DiskFile(std::string_view name) const {
    std::ifstream in(OnDisk(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void PutDiskFile(std::string_view name, std::string_view bytes) const {
    std::ofstream(OnDisk(name), std::ios::binary) << bytes;
  }

  SimRunTime sim;
};

}  // namespace scanpipe::testing
