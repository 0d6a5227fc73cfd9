#pragma once
// A run time on the simulated PC with the port tables set up as start-up leaves them, and a
// device on the line of each port.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/raise_error.h"
#include "output/close_file.h"
#include "output/open_file.h"
#include "serial/serial_port.h"
#include "tests/support/sim_fixture.h"

namespace scanpipe::testing {

// The option text the program opens its port with, upper-cased as the open passes it on.
inline constexpr std::string_view kProgramOptions = ":9600,N,8,1,RS,CS,DS,CD";

class SerialTest : public ::testing::Test {
 protected:
  SerialTest() {
    sim.runTime.startup.dosVersion = sim.machine.dos.GetVersion();
    InitComPorts(sim.runTime);
  }

  sim::SimPc& machine() { return sim.machine; }
  RunTime& runTime() { return sim.runTime; }
  ComPort& com(int port) { return sim.runTime.serial.comPorts[static_cast<std::size_t>(port - 1)]; }
  ComIrqLine& line(int port) { return *com(port).irqLine; }

  // "COMn" with the program's options, as file number 1 unless told.
  static std::string ProgramPort(int port) { return "COM" + std::to_string(port) + std::string(kProgramOptions); }
  void Open(std::string_view name, std::uint16_t fileNumber = 1, std::uint16_t openMode = open_mode::kRandom) {
    OpenFile(sim.runTime, fileNumber, T(name), openMode, 128);
  }
  void OpenProgramPort(int port, std::uint16_t fileNumber = 1) { Open(ProgramPort(port), fileNumber); }

  // Bytes the device sends once the program waits, a chunk per millisecond so that a reader
  // keeps up with the ring buffer. The chunk does not divide the ring's size, so that a chunk
  // straddles the ring's end.
  void Arrive(int port, std::string bytes) {
    constexpr std::size_t kChunk = 100;
    for (std::size_t at = 0, n = 1; at < bytes.size(); at += kChunk, ++n) {
      const std::string chunk = bytes.substr(at, kChunk);
      machine().clock.Schedule(n * 1'000'000, [this, port, chunk] { machine().uart(port).Send(chunk); });
    }
  }

  std::string ReadField(std::uint16_t fileNumber = 1) {
    return std::string(AsChars(ReadInputField(sim.runTime, fileNumber)));
  }

  // The bytes still waiting in the port's ring buffer, oldest first.
  std::string Waiting(int port) {
    const ComPort& c = com(port);
    std::string bytes;
    for (std::uint16_t i = 0; i < c.receiveCount; ++i) {
      bytes.push_back(static_cast<char>((*c.receiveBuffer)[(c.readIndex + i) % c.receiveSize]));
    }
    return bytes;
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

  // The logged writes to the port's UART, as (offset, value).
  std::vector<std::pair<int, int>> UartWrites(std::uint16_t base) const {
    std::vector<std::pair<int, int>> writes;
    for (const sim::IoAccess& a : sim.machine.bus.LogOf(base, 8)) {
      if (a.kind == sim::IoAccess::Kind::kOut) writes.emplace_back(a.port - base, a.value);
    }
    return writes;
  }
  // How many times the port at `port` (an I/O address) was read.
  std::size_t ReadsOf(std::uint16_t port) const {
    const auto log = sim.machine.bus.LogOf(port, 1);
    return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [](const sim::IoAccess& a) {
      return a.kind == sim::IoAccess::Kind::kIn;
    }));
  }

  SimRunTime sim;
};

}  // namespace scanpipe::testing
