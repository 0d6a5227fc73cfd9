/*
 * Tests the simulated 8250 at register level: power-on state, divisor latch, receive errors,
 * interrupt priority, loop mode and the path to the PIC. Register accesses go through the
 * machine's bus, while the device object plays the far end of the line by sending characters and
 * setting modem inputs. Several reads change state, since LSR, MSR, IIR and RBR each clear
 * something, so the order of the expectations is part of each test.
 */
#include "platform/sim/uart8250.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_pc.h"
#include "platform/uart8250_registers.h"

namespace scanpipe::sim {
namespace {

namespace uart = platform::uart;

// COM1's UART, reached through the bus as the run time reaches it.
struct UartTest : ::testing::Test {
  std::uint8_t In(uart::Register reg) { return machine.bus.In(uart::At(kBase, reg)); }
  // The transmit holding register shares its address with the receive buffer, so a byte to be
  // transmitted is written to Rbr.
  void Out(uart::Register reg, std::uint8_t value) { machine.bus.Out(uart::At(kBase, reg), value); }
  Uart8250& device() { return machine.uart(1); }

  static constexpr std::uint16_t kBase = 0x3F8;
  SimPc machine;
};

TEST_F(UartTest, WordLengthKeepsTheLowBitsOfACharacter) {
  device().Send("\xFF");  // power-on LCR: 5 data bits
  EXPECT_EQ(In(uart::Register::Rbr), 0x1F);
  // LCR 02h selects 7 data bits, so FFh leaves as 7Fh; under the power-on setting FFh arrived as
  // 1Fh.
  Out(uart::Register::Lcr, 0x02);
  Out(uart::Register::Rbr, 0xFF);
  EXPECT_EQ(device().Transmitted(), std::vector<std::uint8_t>{0x7F});
}

TEST_F(UartTest, PowerOnValues) {
  EXPECT_EQ(In(uart::Register::Ier), 0x00);
  EXPECT_EQ(In(uart::Register::Iir), 0x01);
  EXPECT_EQ(In(uart::Register::Lcr), 0x00);
  EXPECT_EQ(In(uart::Register::Mcr), 0x00);
  // 60h means that the holding register and the transmitter are both empty.
  EXPECT_EQ(In(uart::Register::Lsr), 0x60);
  EXPECT_EQ(In(uart::Register::Msr), 0x00);
}

TEST_F(UartTest, DivisorLatchSharesTheFirstTwoRegisters) {
  Out(uart::Register::Ier, 0x05);
  // While the divisor latch bit is set, the first two addresses reach the divisor: low byte 80h
  // and high byte 01h make 0180h. Writing LCR 03h clears the bit, so the later T is transmitted
  // and does not alter the divisor.
  Out(uart::Register::Lcr, uart::lcr::kDivisorLatch);
  Out(uart::Register::Rbr, 0x80);
  Out(uart::Register::Ier, 0x01);
  EXPECT_EQ(In(uart::Register::Rbr), 0x80);
  EXPECT_EQ(In(uart::Register::Ier), 0x01);
  Out(uart::Register::Lcr, 0x03);
  EXPECT_EQ(device().divisor(), 0x0180);
  EXPECT_EQ(In(uart::Register::Ier), 0x05) << "IER untouched by the divisor writes";
  Out(uart::Register::Rbr, 'T');
  EXPECT_EQ(device().Transmitted(), std::vector<std::uint8_t>{'T'});
}

TEST_F(UartTest, SecondByteOverrunsAndReadingLsrClearsTheErrors) {
  Out(uart::Register::Lcr, 0x03);
  device().Send("AB");
  EXPECT_EQ(In(uart::Register::Lsr), 0x60 | uart::lsr::kDataReady | uart::lsr::kOverrun);
  EXPECT_EQ(In(uart::Register::Lsr), 0x60 | uart::lsr::kDataReady);
  EXPECT_EQ(In(uart::Register::Rbr), 'B') << "the later byte replaces the unread one";
  EXPECT_EQ(In(uart::Register::Lsr), 0x60);
  // A break also sets data ready, because it is received as a character.
  device().SendBreak();
  EXPECT_EQ(In(uart::Register::Lsr), 0x60 | uart::lsr::kDataReady | uart::lsr::kBreak);
}

TEST_F(UartTest, IirGivesTheHighestSourceAndOut2GatesTheOutput) {
  Out(uart::Register::Ier, uart::ier::kReceivedData | uart::ier::kLineStatus | uart::ier::kModemStatus);
  // Turning CTS on sets its delta bit, which is the modem status source.
  device().SetModemLines(true, false, false);
  EXPECT_EQ(In(uart::Register::Iir), uart::iir::kModemStatus);
  EXPECT_FALSE(device().InterruptOutput()) << "OUT2 off";
  Out(uart::Register::Mcr, uart::mcr::kOut2);
  EXPECT_TRUE(device().InterruptOutput());
  // The framing error adds a line status source and a received byte above the waiting modem
  // status. Reading LSR, then RBR, then MSR removes one source at a time, so IIR steps down
  // through the priorities.
  device().SendFramingError('x');
  EXPECT_EQ(In(uart::Register::Iir), uart::iir::kLineStatus);
  In(uart::Register::Lsr);
  EXPECT_EQ(In(uart::Register::Iir), uart::iir::kReceivedData);
  In(uart::Register::Rbr);
  EXPECT_EQ(In(uart::Register::Iir), uart::iir::kModemStatus);
  EXPECT_EQ(In(uart::Register::Msr), uart::msr::kCts | uart::msr::kDeltaCts);
  EXPECT_EQ(In(uart::Register::Msr), uart::msr::kCts) << "reading MSR clears the deltas";
  EXPECT_EQ(In(uart::Register::Iir), uart::iir::kNoInterruptPending);
  EXPECT_FALSE(device().InterruptOutput());
}

TEST_F(UartTest, TransmitEmptyInterruptIsTakenByReadingIir) {
  Out(uart::Register::Mcr, uart::mcr::kOut2);
  // The holding register is already empty, so enabling this source makes it pending at once.
  Out(uart::Register::Ier, uart::ier::kTransmitEmpty);
  EXPECT_EQ(In(uart::Register::Iir), uart::iir::kTransmitEmpty);
  EXPECT_EQ(In(uart::Register::Iir), uart::iir::kNoInterruptPending);
  Out(uart::Register::Rbr, 'x');
  EXPECT_TRUE(device().InterruptOutput()) << "THR empty again after the byte";
}

TEST_F(UartTest, LoopModeFeedsTheReceiverAndTheModemInputs) {
  Out(uart::Register::Lcr, 0x03);
  Out(uart::Register::Mcr, uart::mcr::kLoop | uart::mcr::kRts | uart::mcr::kOut2);
  Out(uart::Register::Rbr, 'L');
  EXPECT_TRUE(device().Transmitted().empty());
  EXPECT_EQ(In(uart::Register::Rbr), 'L');
  // Loop mode wires RTS to CTS and OUT2 to DCD. The mask F0h drops the delta bits and keeps the
  // four line states.
  EXPECT_EQ(In(uart::Register::Msr) & 0xF0, uart::msr::kCts | uart::msr::kDcd);
}

TEST_F(UartTest, InterruptReachesThePicOnlyThroughOut2AndTheMask) {
  int entries = 0;
  machine.cpu.vectorEntry(platform::vectors::kIrq4) = [&](platform::Registers&) {
    ++entries;
    // Reading the byte drops the UART's request, so the next byte can raise a new one.
    In(uart::Register::Rbr);
    machine.bus.Out(platform::ports::kPicCommand, platform::pic::kEndOfInterrupt);
  };
  machine.pic.SetMask(static_cast<std::uint8_t>(machine.pic.registers().imr & ~0x10));
  Out(uart::Register::Ier, uart::ier::kReceivedData);
  device().Send("a");
  EXPECT_EQ(entries, 0);
  // Taking the unread byte first keeps its pending request from firing when OUT2 comes on, which
  // would add to the count.
  In(uart::Register::Rbr);
  Out(uart::Register::Mcr, uart::mcr::kOut2);
  device().Send("bc");
  EXPECT_EQ(entries, 2) << "each byte is taken before the next arrives";
}

}  // namespace
}  // namespace scanpipe::sim
