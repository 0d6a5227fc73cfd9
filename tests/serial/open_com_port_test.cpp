/*
 * Exercises opening and closing COM ports on a simulated PC, checking both what reaches the
 * hardware and what stays in the run time's own tables. A test prepares the machine, opens a port
 * through the fixture, then compares the bus log, UART, interrupt mask, vectors and tick count
 * with exact values. ErrorOf turns a raised error into its number, with 0 for success. Two
 * parameterized suites cover the modem-line wait and the failing opens, the latter comparing a
 * snapshot taken before the open with one taken after.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "tests/serial/serial_fixture.h"

namespace scanpipe {
namespace {

using platform::PortClaim;
using sim::In;
using sim::Out;
using testing::SerialTest;

constexpr std::uint16_t kCom1 = 0x3F8;
constexpr std::uint16_t kCom2 = 0x2F8;
// A set bit masks its IRQ. B8h has bits 3 and 4 set, so both COM interrupt lines start masked, and
// a test can see an open clear a bit and the last close set it again.
constexpr std::uint8_t kBiosMask = 0xB8;

class OpenComPortTest : public SerialTest {};

TEST_F(OpenComPortTest, ProgramOptionsOnCom2ProgramTheUartAndUnmaskIrq3) {
  machine().bus.ClearLog();
  OpenProgramPort(2);
  // The whole log is compared, so order and count matter as well as values. Writing 80h to offset
  // 3 turns offsets 0 and 1 into the divisor, 115200 / 9600 = 12, and writing 03h turns them back
  // before offset 1 is used as the interrupt enable.
  EXPECT_EQ(machine().bus.LogOf(kCom2, 8),
            (std::vector<sim::IoAccess>{
                Out(kCom2 + 3, 0x80), Out(kCom2 + 0, 12), Out(kCom2 + 1, 0), Out(kCom2 + 3, 0x03),
                Out(kCom2 + 4, 0x09), Out(kCom2 + 1, 0x01),  // the UART, one write each
                Out(kCom2 + 4, 0x09), In(kCom2 + 6, 0x00),   // no modem input required
                In(kCom2 + 0, 0x00), In(kCom2 + 0, 0x00), In(kCom2 + 5, 0x60),  // the drain
            }));
  // The mask is read, changed and written back: B8h & F7h = B0h clears bit 3 alone, so the other
  // interrupts keep their state.
  EXPECT_EQ(machine().bus.LogOf(0x21, 1), (std::vector<sim::IoAccess>{In(0x21, kBiosMask), Out(0x21, kBiosMask & 0xF7)}));
  EXPECT_TRUE(machine().cpu.vector(platform::vectors::kIrq3));
  EXPECT_EQ(com(2).baseAddress, kCom2);
  EXPECT_EQ(machine().tickCount(), 0) << "the open did not wait";

  const FileRecord& record = *FindFile(runTime(), 1);
  EXPECT_EQ(record.deviceKind, device_kind::kCom2);
  EXPECT_EQ(record.mode, mode_bit::modeRandom);
  EXPECT_EQ(record.width, 0xFF);
  EXPECT_EQ(record.recordLength, 128);
  EXPECT_EQ(record.flags, 0);
}

TEST_F(OpenComPortTest, EmptyOptionTextWaits21TicksForCtsAndDsrThenFails24) {
  machine().bus.ClearLog();
  EXPECT_EQ(ErrorOf([&] { Open("COM1:"); }), 24);
  // One read of the modem status per tick waited, hence 21 of each.
  EXPECT_EQ(ReadsOf(kCom1 + 6), 21u);
  EXPECT_EQ(machine().tickCount(), 21);
  const sim::Uart8250& uart = machine().uart(1);
  // 180h is 384, and 115200 / 384 = 300.
  EXPECT_EQ(uart.divisor(), 0x180) << "300 baud";
  // 1Eh is 0001 1110 in binary: low bits 10 for 7 data bits, then 2 stop bits, parity on, parity
  // even.
  EXPECT_EQ(uart.lineControl(), 0x1E) << "7 data bits, even parity, 2 stop bits";
  EXPECT_EQ(uart.modemControl(), 0x0B) << "the registers stay as programmed";
  EXPECT_EQ(machine().pic.registers().imr, kBiosMask);
}

TEST_F(OpenComPortTest, DefaultsOpenOnceCtsAndDsrComeOnDuringTheWait) {
  // The lines come on at the fifth tick, well inside the 21 the wait allows, so the open must
  // return there and not at the limit.
  machine().clock.Schedule(5 * sim::SimClock::kTickPeriod, [&] { machine().uart(1).SetModemLines(true, true, false); });
  EXPECT_EQ(ErrorOf([&] { Open("COM1:"); }), 0);
  EXPECT_EQ(machine().tickCount(), 5);
}

struct ModemWait {
  const char* options;
  std::size_t tries;  // MSR reads before the time-out
};

class ModemWaitTest : public SerialTest, public ::testing::WithParamInterface<ModemWait> {};

// Each try is taken as 50 ms of a 55 ms tick, and the count is made odd.
TEST_P(ModemWaitTest, TriesTheLongestTimeOutInTicks) {
  machine().bus.ClearLog();
  EXPECT_EQ(ErrorOf([&] { Open(std::string("COM1:9600,N,8,1,RS,") + GetParam().options); }), 24);
  EXPECT_EQ(ReadsOf(kCom1 + 6), GetParam().tries) << GetParam().options;
  EXPECT_EQ(machine().tickCount(), GetParam().tries);
}

// The longest time-out counts, not the sum. For CS49,DS1100,CD500 it is 1100 / 50 = 22, made odd
// 23; DS65535 gives 1310 and then 1311; CD1050 gives 21, already odd; CS1 gives 0 and still one
// try.
INSTANTIATE_TEST_SUITE_P(Timeouts, ModemWaitTest,
                         ::testing::Values(ModemWait{"CS1,DS", 1}, ModemWait{"DS100", 3}, ModemWait{"CD1050", 21},
                                           ModemWait{"CS49,DS1100,CD500", 23}, ModemWait{"DS65535", 1311}),
                         [](const auto& info) {  // the options with "_" for ",": CS49_DS1100_CD500
                           std::string name = info.param.options;
                           std::replace(name.begin(), name.end(), ',', '_');
                           return name;
                         });

// What a failed open must leave as it found it.
struct PortState {
  std::array<std::uint8_t, 2> users;
  std::array<bool, 2> handlerInstalled;
  std::uint8_t picMask;
  std::array<std::uint16_t, 4> baseAddresses;
  std::array<bool, 4> buffers;
  bool operator==(const PortState&) const = default;
};

enum class Before { kNothing, kAbsentInBios, kHeldElsewhere, kNoDevice, kSettingsRefused, kCom1Open };

struct FailedOpen {
  const char* label;
  Before before;
  const char* name;
  int error;
  int claims;    // claims the failed open made
  int releases;  // of those, the ones that took the device and give it back
};

class ComOpenFailureTest : public SerialTest, public ::testing::WithParamInterface<FailedOpen> {
 protected:
  PortState State() {
    PortState s{};
    for (int i = 0; i < 2; ++i) s.users[i] = runTime().serial.comIrqLines[i].users;
    // IRQ4 and IRQ3 arrive at vectors 8 + 4 = 0Ch and 8 + 3 = 0Bh.
    s.handlerInstalled = {static_cast<bool>(machine().cpu.vector(0x0C)), static_cast<bool>(machine().cpu.vector(0x0B))};
    s.picMask = machine().pic.registers().imr;
    // All four ports are recorded, so a failed open that disturbs a neighbouring port shows too.
    for (int port = 1; port <= 4; ++port) {
      s.baseAddresses[port - 1] = com(port).baseAddress;
      s.buffers[port - 1] = com(port).receiveBuffer != nullptr;
    }
    return s;
  }
};

TEST_P(ComOpenFailureTest, RaisesItsNumberAndReleasesWhatItTook) {
  const FailedOpen& c = GetParam();
  switch (c.before) {
    case Before::kNothing: break;
    case Before::kAbsentInBios: machine().SetComBase(3, 0); break;
    case Before::kHeldElsewhere: machine().serialDevices.answers[0] = PortClaim::kInUse; break;
    case Before::kNoDevice: machine().serialDevices.answers[0] = PortClaim::kUnavailable; break;
    case Before::kSettingsRefused: machine().serialDevices.settingsTaken[0] = false; break;
    case Before::kCom1Open: OpenProgramPort(1); break;
  }
  // Taken after the setup, because an already open COM1 has itself changed the users, vector and
  // mask that must be preserved.
  const PortState before = State();
  const int claimsBefore = machine().serialDevices.claims;
  const int releasesBefore = machine().serialDevices.releases;
  EXPECT_EQ(ErrorOf([&] { Open(c.name, 2); }), c.error);
  EXPECT_EQ(State(), before);
  EXPECT_EQ(machine().serialDevices.claims - claimsBefore, c.claims);
  EXPECT_EQ(machine().serialDevices.releases - releasesBefore, c.releases);
  EXPECT_EQ(FindFile(runTime(), 2), nullptr);
}

// A refused claim has nothing to give back, hence 1 and 0; a fault found after the claim gives 1
// and 1. The last case fails on COM3 while COM1 holds the same IRQ, so cleaning up must leave
// COM1's handler, mask and buffer alone.
INSTANTIATE_TEST_SUITE_P(
    Opens, ComOpenFailureTest,
    ::testing::Values(FailedOpen{"AbsentInBios", Before::kAbsentInBios, "COM3:9600,N,8,1,RS,CS,DS,CD", 68, 0, 0},
                      FailedOpen{"OpenAsAnotherFile", Before::kCom1Open, "COM1:9600,N,8,1,RS,CS,DS,CD", 55, 0, 0},
                      FailedOpen{"HeldByAnotherProgram", Before::kHeldElsewhere, "COM1:9600,N,8,1,RS,CS,DS,CD", 55, 1, 0},
                      FailedOpen{"NoDevice", Before::kNoDevice, "COM1:9600,N,8,1,RS,CS,DS,CD", 68, 1, 0},
                      FailedOpen{"LineRefusesItsSettings", Before::kSettingsRefused, "COM1:9600,N,8,1,RS,CS,DS,CD", 68, 1, 1},
                      FailedOpen{"OptionFault", Before::kNothing, "COM1:9600,X", 64, 1, 1},
                      FailedOpen{"ModemLinesStayOff", Before::kNothing, "COM1:9600,N,8,1", 24, 1, 1},
                      FailedOpen{"SecondPortOfAnOpenLine", Before::kCom1Open, "COM3:9600,N,8,1,,XY", 64, 1, 1}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(OpenComPortTest, Com1AndCom3ShareIrq4UntilTheLastCloses) {
  int earlierHandler = 0;
  // Installed before the first open, so that this is the vector the open has to save.
  machine().cpu.vectorEntry(platform::vectors::kIrq4) = [&](platform::Registers&) { ++earlierHandler; };
  OpenProgramPort(1, 1);
  OpenProgramPort(3, 2);
  EXPECT_EQ(line(1).users, 2);
  ASSERT_TRUE(line(1).vectorSlot) << "the earlier vector is kept, not swapped back by the second open";
  platform::Registers unused;
  line(1).vectorSlot(unused);
  EXPECT_EQ(earlierHandler, 1);

  // Both UARTs raise IRQ4, so each byte must be sorted into the ring of the port it came from.
  machine().uart(3).Send("B");
  machine().uart(1).Send("A");
  EXPECT_EQ(Waiting(1), "A");
  EXPECT_EQ(Waiting(3), "B");

  CloseFile(runTime(), 1);
  EXPECT_EQ(line(1).users, 1);
  EXPECT_EQ(machine().pic.registers().imr & 0x10, 0) << "IRQ4 stays unmasked for COM3";
  machine().uart(3).Send("C");
  // Waiting only looks at the ring, so the earlier B is still there ahead of C.
  EXPECT_EQ(Waiting(3), "BC");

  CloseFile(runTime(), 2);
  EXPECT_EQ(line(1).users, 0);
  EXPECT_EQ(machine().pic.registers().imr, kBiosMask);
  machine().cpu.Call(platform::vectors::kIrq4, unused);
  EXPECT_EQ(earlierHandler, 2) << "the earlier vector is back";
  EXPECT_EQ(machine().serialDevices.releases, 2);
}

TEST_F(OpenComPortTest, CloseDropsTheOutputsButDtrWithTd) {
  Open("COM1:9600,N,8,1,RS,CS,DS,CD,TD", 1);
  Open("COM2:9600,N,8,1,CS,DS,CD", 2);
  // Without RS the open raises RTS as well: 0Bh instead of 09h.
  EXPECT_EQ(machine().uart(2).modemControl(), 0x0B);
  CloseFile(runTime(), 1);
  CloseFile(runTime(), 2);
  EXPECT_EQ(machine().uart(1).modemControl(), 0x01);
  EXPECT_EQ(machine().uart(2).modemControl(), 0x00);
  EXPECT_EQ(machine().uart(2).divisor(), 12) << "the line settings stay";
}

TEST_F(OpenComPortTest, ReopenStartsEmptyAndForgetsAnUnreportedFault) {
  // Leaves two unread bytes and a pending framing error behind at the close; if either survived
  // the reopen, the last two checks would fail.
  OpenProgramPort(1);
  machine().uart(1).Send("AB");
  machine().uart(1).SendFramingError('x');
  CloseFile(runTime(), 1);
  OpenProgramPort(1);
  EXPECT_EQ(Waiting(1), "");
  Arrive(1, "C\r");
  EXPECT_EQ(ReadField(), "C");
}

TEST_F(OpenComPortTest, StaleInputInTheUartIsDrained) {
  // Sent while the port is still closed, so the drain during the open has to discard both the byte
  // and its error.
  machine().uart(1).Send("old");
  machine().uart(1).SendFramingError('x');
  OpenProgramPort(1);
  Arrive(1, "new\r");
  EXPECT_EQ(ReadField(), "new");
}

TEST_F(OpenComPortTest, NoUartAtTheAddressEndsTheDrainAfter256Rounds) {
  constexpr std::uint16_t kNothing = 0x3A0;  // every read floats to FFh: data ready and every error
  machine().SetComBase(1, kNothing);
  machine().bus.ClearLog();
  EXPECT_EQ(ErrorOf([&] { OpenProgramPort(1); }), 0);
  EXPECT_EQ(ReadsOf(kNothing + 5), 256u);
  // One data read comes before the rounds, and each round reads data and then line status: 1 + 256
  // = 257. The limit is what ends the loop, since FFh always says data is ready.
  EXPECT_EQ(ReadsOf(kNothing + 0), 257u);
}

}  // namespace
}  // namespace scanpipe
