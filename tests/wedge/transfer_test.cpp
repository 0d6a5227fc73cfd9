// The whole program on the simulated PC: one field from the device to the destination.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/sim_fixture.h"

namespace scanpipe {
namespace {

using testing::RunProgramOnSim;

// Start-up waits for a tick boundary before the port opens; the device sends well after that.
constexpr sim::SimClock::Nanoseconds kAfterTheOpen = 4 * sim::SimClock::kTickPeriod;

struct TransferTest : ::testing::Test {
  void DeviceSends(int port, std::string bytes) {
    machine.clock.Schedule(kAfterTheOpen, [this, port, bytes] { machine.uart(port).Send(bytes); });
  }
  std::string DiskFile(const char* name) const {
    std::ifstream in(machine.disk() / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::string Row(int row) const {
    const auto text = machine.video.RowText(row);
    std::string s(text.begin(), text.end());
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }

  sim::SimPc machine;
};

TEST_F(TransferTest, FieldFromCom1LandsInAFileWithALineEnd) {
  int earlierHandler = 0;
  machine.cpu.vectorEntry(platform::vectors::kIrq4) = [&](platform::Registers&) { ++earlierHandler; };
  const std::uint8_t mask = machine.pic.registers().imr;
  // While the field is awaited: 9600 baud 8N1 (divisor 12, LCR 03h), DTR and OUT2 on, RTS off.
  std::uint16_t divisor = 0;
  std::uint8_t lineControl = 0;
  std::uint8_t modemControl = 0;
  machine.clock.Schedule(kAfterTheOpen, [&] {
    divisor = machine.uart(1).divisor();
    lineControl = machine.uart(1).registers().lcr;
    modemControl = machine.uart(1).modemControl();
    machine.uart(1).Send("ab12\r\n");
  });
  RunProgramOnSim(machine, " COM1,scan.txt");
  EXPECT_EQ(divisor, 12);
  EXPECT_EQ(lineControl, 0x03);
  EXPECT_EQ(modemControl, 0x09);
  EXPECT_EQ(DiskFile("SCAN.TXT"), "ab12\r\n");  // the name is upper-cased, the field never
  EXPECT_EQ(machine.dos.returnCode(), 0);

  // The port as the program found it: the vector, the 8259 mask, the UART's outputs off.
  platform::Registers unused;
  machine.cpu.Call(platform::vectors::kIrq4, unused);
  EXPECT_EQ(earlierHandler, 1);
  EXPECT_EQ(machine.pic.registers().imr, mask);
  EXPECT_EQ(machine.uart(1).modemControl(), 0x00);
  EXPECT_EQ(machine.serialDevices.claims, machine.serialDevices.releases);
}

TEST_F(TransferTest, KeyboardDestinationReadsTheFieldThenEndsWith54) {
  DeviceSends(2, "ABC\r");
  RunProgramOnSim(machine, " COM2,KYB");
  EXPECT_EQ(machine.dos.returnCode(), 54);
  bool reported = false;
  for (int row = 1; row <= 25; ++row) reported = reported || Row(row).starts_with("Error 54");
  EXPECT_TRUE(reported);
  EXPECT_EQ(machine.uart(2).modemControl(), 0x00) << "the port was closed before the destination opened";
  EXPECT_FALSE(machine.cpu.vector(platform::vectors::kIrq3));
}

}  // namespace
}  // namespace scanpipe
