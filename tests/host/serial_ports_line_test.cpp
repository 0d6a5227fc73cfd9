// What the program's register writes make of the device's line, what the release puts back,
// and the modem and transmit registers.

#include <gtest/gtest.h>
#include <termios.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/host/process/emergency_restore.h"
#include "platform/host/serial/line_format.h"
#include "platform/host/serial/line_settings.h"
#include "platform/uart8250_registers.h"
#include "tests/host/support/serial_ports_fixture.h"

namespace scanpipe::host {
namespace {

namespace uart = platform::uart;
using platform::PortClaim;
using ports_test::Machine;
using ports_test::PseudoTerminal;
using uart::Register;

// Compares field by field instead of the whole struct, so padding and the line discipline byte
// cannot make equal settings look different. The speeds are asked for separately through the
// termios accessors.
bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// The rate is 115200 divided by the divisor, with the fraction cut off: 0x0180 is 384 and gives
// 300, while 7 gives 16457. In the line control byte, bits 0-1 are the word length, bit 2 the stop
// bits and bits 3-5 the parity. So 0x1E is 7 data bits, two stop bits and even parity.
struct LineCase {
  std::uint16_t divisor;
  std::uint8_t lineControl;
  std::uint32_t rate;
  tcflag_t size;
  tcflag_t parity;  // PARENB, PARODD, CMSPAR as set
  bool twoStopBits;
};

TEST(HostSerialPortsLine, DivisorAndLineControlBecomeTheDevicesSettings) {
  const LineCase cases[] = {
      {0x000C, 0x03, 9600, CS8, 0, false},                           // the program's line
      {0x0180, 0x1E, 300, CS7, PARENB, true},                        // the defaults: 7E2
      {0x0001, 0x0B, 115200, CS8, PARENB | PARODD, false},           // odd
      {0x0060, 0x2A, 1200, CS7, PARENB | PARODD | CMSPAR, false},    // mark
      {0x000C, 0x3F, 9600, CS8, PARENB | CMSPAR, true},              // space
      {0x0900, 0x01, 50, CS6, 0, false},                             // below the option speeds
      {0x0007, 0x00, 16457, CS5, 0, false},                          // no Bxxx for it
      {0x0600, 0x04, 75, CS5, 0, true},                              // 1.5 stop bits: CSTOPB
  };
  PseudoTerminal device;
  Machine machine(device.slavePath());
  ASSERT_EQ(machine.ports.Claim(1), PortClaim::kClaimed);
  // The cases share one claim, so each programming must also clear what the one before set: the
  // space parity case leaves CMSPAR and CSTOPB on, and the 50 baud case after it expects both off.
  for (const LineCase& line : cases) {
    SCOPED_TRACE(testing::Message() << "divisor " << line.divisor << " LCR " << int{line.lineControl});
    machine.Program(line.divisor, line.lineControl, uart::mcr::kDtr | uart::mcr::kOut2);
    // Starting from 0 leaves only the bits that the format itself sets. Word length and PARENB can
    // be checked only on this computed value, because the pseudo-terminal does not keep them.
    const std::uint32_t given = ControlModesFor(0, DecodeLineFormat(line.divisor, line.lineControl));
    EXPECT_EQ(given & CSIZE, line.size);
    EXPECT_EQ(given & (PARENB | PARODD | CMSPAR), line.parity);
    EXPECT_EQ((given & CSTOPB) != 0, line.twoStopBits);
    // What reached the device, of what a pseudo-terminal keeps: it forces CS8 and clears PARENB.
    constexpr tcflag_t kKept = PARODD | CMSPAR | CSTOPB;
    EXPECT_EQ(device.Settings().c_cflag & kKept, given & kKept);
    EXPECT_EQ(device.Rate(), line.rate);
    // The divisor reads back through the latch.
    machine.Out(Register::Lcr, static_cast<std::uint8_t>(line.lineControl | uart::lcr::kDivisorLatch));
    // With the latch bit set, the first two registers hold the divisor's low and high bytes: for
    // 0x0180 they read 0x80 and 0x01.
    EXPECT_EQ(machine.In(Register::Rbr) | (machine.In(Register::Ier) << 8), line.divisor);
    // Clears the latch bit, so the same two addresses mean data and interrupt enable again.
    machine.Out(Register::Lcr, line.lineControl);
  }
  const termios last = device.Settings();
  EXPECT_EQ(cfgetospeed(&last), B75) << "a standard rate keeps its code";
}

struct ReleaseCase {
  const char* name;
  std::uint8_t modemControlAtClose;
  // A mask over the HUPCL bit found before the claim: HUPCL keeps it as it was, 0 expects it
  // cleared, since with it set the last close would drop DTR.
  tcflag_t hupclAfter;  // of the HUPCL found
};

TEST(HostSerialPortsRelease, PutsTheSettingsFoundBack) {
  const ReleaseCase cases[] = {
      {"DTR dropped at the close", 0x00, HUPCL},
      {"DTR kept by TD", uart::mcr::kDtr, 0},
  };
  for (const ReleaseCase& release : cases) {
    SCOPED_TRACE(release.name);
    PseudoTerminal device;
    termios found = device.Settings();
    // Set beforehand so that the two cases can differ: a claim clears HUPCL, and only the release
    // can bring it back.
    found.c_cflag |= HUPCL;
    cfsetspeed(&found, B19200);
    device.Set(found);
    Machine machine(device.slavePath());
    ASSERT_EQ(machine.ports.Claim(1), PortClaim::kClaimed);
    machine.Program(0x0001, 0x3F, uart::mcr::kDtr | uart::mcr::kRts | uart::mcr::kOut2);
    // Must come before the release, which decides about HUPCL by the DTR state it finds.
    machine.Out(Register::Mcr, release.modemControlAtClose);
    machine.ports.Release(1);

    termios expected = found;
    // With the mask HUPCL this gives the flags found, unchanged; with 0 it gives the same flags
    // without HUPCL.
    expected.c_cflag = (found.c_cflag & ~HUPCL) | (release.hupclAfter & found.c_cflag);
    EXPECT_TRUE(SameSettings(device.Settings(), expected));
    EXPECT_EQ(machine.ports.Claim(1), PortClaim::kClaimed) << "the device is free again";
  }
}

TEST(HostSerialPortsRelease, TheEmergencyRestorePutsAClaimedDeviceBackAndForgetsItAtRelease) {
  PseudoTerminal device;
  const termios found = device.Settings();
  Machine machine(device.slavePath());
  ASSERT_EQ(machine.ports.Claim(1), PortClaim::kClaimed);
  machine.Program(0x0001, 0x03, uart::mcr::kDtr | uart::mcr::kOut2);
  // Without a real change here, the comparison after the restore would pass even if the restore
  // did nothing.
  ASSERT_FALSE(SameSettings(device.Settings(), found));

  RunEmergencyRestores();  // as a signal handler would
  EXPECT_TRUE(SameSettings(device.Settings(), found));

  machine.ports.Release(1);
  // A speed other than the one found, so that an entry surviving the release would show by putting
  // the old speed back.
  termios changed = found;
  cfsetspeed(&changed, B2400);
  device.Set(changed);
  RunEmergencyRestores();
  EXPECT_TRUE(SameSettings(device.Settings(), changed)) << "a released device is left alone";
}

// A capture to a COM port holds two devices and releases them one at a time: a signal between the
// two releases must still put the second back.
TEST(HostSerialPortsRelease, ReleasingOneDeviceKeepsTheOthersEmergencyRestore) {
  // Uses the registry directly, with no claim, so the test decides which descriptor is forgotten
  // first.
  PseudoTerminal first;
  PseudoTerminal second;
  const int firstFd = ::open(first.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  const int secondFd = ::open(second.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(firstFd, 0);
  ASSERT_GE(secondFd, 0);
  const termios found = second.Settings();
  RegisterEmergencyRestore(firstFd, first.Settings(), -1);
  RegisterEmergencyRestore(secondFd, found, -1);
  // Removes the entry registered first; the later one must survive with its own descriptor and
  // settings.
  UnregisterEmergencyRestore(firstFd);

  termios changed = found;
  cfsetspeed(&changed, B2400);
  second.Set(changed);
  RunEmergencyRestores();
  EXPECT_TRUE(SameSettings(second.Settings(), found));

  // Forgotten before the close, so that no later restore acts on a closed or reused descriptor
  // number.
  UnregisterEmergencyRestore(secondFd);
  ::close(firstFd);
  ::close(secondFd);
}

TEST(HostSerialPortsModem, APseudoTerminalHasNoModemLinesAndReadsThemOn) {
  PseudoTerminal device;
  Machine machine(device.slavePath());
  ASSERT_EQ(machine.ports.Claim(1), PortClaim::kClaimed);
  machine.Program(0x000C, 0x03, uart::mcr::kDtr | uart::mcr::kOut2);  // DTR on a pty: ignored
  // An exact comparison: the ring and change bits must be clear too.
  EXPECT_EQ(machine.In(Register::Msr), uart::msr::kCts | uart::msr::kDsr | uart::msr::kDcd);
  EXPECT_EQ(machine.In(Register::Mcr), uart::mcr::kDtr | uart::mcr::kOut2);
}

TEST(HostSerialPortsSend, TransmitHoldingWritesReachTheDeviceInTheWordLength) {
  PseudoTerminal device;
  Machine machine(device.slavePath());
  ASSERT_EQ(machine.ports.Claim(1), PortClaim::kClaimed);
  machine.Program(0x000C, 0x03, uart::mcr::kDtr | uart::mcr::kOut2);
  for (const std::uint8_t byte : {0x31, 0xFF, 0x0D}) {
    EXPECT_NE(machine.In(Register::Lsr) & uart::lsr::kTransmitHoldingEmpty, 0);
    // The receive and transmit registers share one address, so a write to Rbr sends the byte.
    machine.Out(Register::Rbr, byte);
  }
  // Programmed after the first three bytes, which must still arrive with 8 bits: 0xFF cut to 7
  // bits would be 0x7F.
  machine.Program(0x000C, 0x02, uart::mcr::kDtr | uart::mcr::kOut2);  // 7 data bits
  // The top bit is lost in a 7-bit word: 0xC1 & 0x7F is 0x41.
  machine.Out(Register::Rbr, 0xC1);
  EXPECT_EQ(device.ReadSent(4), (std::vector<std::uint8_t>{0x31, 0xFF, 0x0D, 0x41}));
}

}  // namespace
}  // namespace scanpipe::host
