// The host's virtual 8250 over a device that records what the registers ask of the line: the
// side effects of reading LSR, MSR and RBR, the divisor latch, and what reaches the line once.

#include <gtest/gtest.h>

#include <vector>

#include "platform/host/machine/host_uart.h"

namespace scanpipe::host {
namespace {

namespace uart = platform::uart;
using uart::Register;

// A line that records every call the UART makes of it.
class RecordingDevice : public SerialDevice {
 public:
  bool SetFormat(const LineFormat& format) override {
    formats.push_back(format);
    return takesFormats;
  }
  void SetBreak(bool on) override { breaks.push_back(on); }
  void SetModemControl(bool dtr, bool rts) override { modemControls.push_back({dtr, rts}); }
  std::uint8_t ModemStatus() override { return modemStatus; }
  void Send(std::uint8_t byte) override { sent.push_back(byte); }
  int descriptor() const override { return -1; }
  State Receive(short, std::vector<ReceivedChar>&) override { return State::kOpen; }
  void Release(bool) override {}

  struct ModemControl {
    bool dtr;
    bool rts;
    friend bool operator==(const ModemControl&, const ModemControl&) = default;
  };
  bool takesFormats = true;
  std::uint8_t modemStatus = 0;
  std::vector<LineFormat> formats;
  std::vector<bool> breaks;
  std::vector<ModemControl> modemControls;
  std::vector<std::uint8_t> sent;
};

struct HostUartTest : ::testing::Test {
  HostUartTest() { uart.Connect(&device); }
  // Divisor and LCR as the run time writes them: latch open, low byte, high byte, then the format.
  void SetLine(std::uint16_t divisor, std::uint8_t lineControl) {
    uart.Write(Register::Lcr, uart::lcr::kDivisorLatch);
    uart.Write(Register::Rbr, static_cast<std::uint8_t>(divisor));
    uart.Write(Register::Ier, static_cast<std::uint8_t>(divisor >> 8));
    uart.Write(Register::Lcr, lineControl);
  }

  RecordingDevice device;
  HostUart uart;
};

TEST_F(HostUartTest, TheFormatReachesTheLineOnceTheLatchClosesAndOnlyWhenItChanges) {
  SetLine(0x0180, 0x02);  // 300 baud, 7 data bits: a divisor with both bytes
  ASSERT_EQ(device.formats.size(), 1U) << "nothing while the latch was open";
  EXPECT_EQ(device.formats[0], (LineFormat{.rate = 300, .dataBits = 7}));
  // The latch reads back both bytes.
  uart.Write(Register::Lcr, uart::lcr::kDivisorLatch | 0x02);
  EXPECT_EQ(uart.Read(Register::Rbr), 0x80);
  EXPECT_EQ(uart.Read(Register::Ier), 0x01);
  uart.Write(Register::Lcr, 0x02);
  EXPECT_EQ(device.formats.size(), 1U) << "the same format again costs the line nothing";

  // A break goes to the line as LCR bit 6 turns on and off.
  uart.Write(Register::Lcr, 0x02 | uart::lcr::kBreak);
  uart.Write(Register::Lcr, 0x02);
  EXPECT_EQ(device.breaks, (std::vector<bool>{true, false}));

  // A 7-bit character goes out without its eighth bit; a format refused is remembered.
  uart.Write(Register::Rbr, 0xC1);
  EXPECT_EQ(device.sent, std::vector<std::uint8_t>{0x41});
  device.takesFormats = false;
  SetLine(12, 0x03);
  EXPECT_EQ(device.formats.back(), (LineFormat{.rate = 9600, .dataBits = 8}));
  EXPECT_FALSE(uart.settingsTaken());
}

TEST_F(HostUartTest, DtrAndRtsReachTheLineWhenEitherChanges) {
  uart.Write(Register::Mcr, uart::mcr::kDtr | uart::mcr::kOut2);
  uart.Write(Register::Mcr, uart::mcr::kDtr | uart::mcr::kRts | uart::mcr::kOut2);
  uart.Write(Register::Mcr, uart::mcr::kDtr | uart::mcr::kRts);  // OUT2 alone: not the line's
  uart.Write(Register::Mcr, 0);
  EXPECT_EQ(device.modemControls,
            (std::vector<RecordingDevice::ModemControl>{{true, false}, {true, true}, {false, false}}));
}

TEST_F(HostUartTest, ReadingLsrMsrAndRbrClearsWhatTheyReported) {
  SetLine(12, 0x03);
  // Two characters before RBR was read: the second overwrites the first, with an overrun.
  uart.Receive({'A', 0});
  uart.Receive({'B', uart::lsr::kFramingError});
  const std::uint8_t status = uart.Read(Register::Lsr);
  EXPECT_EQ(status & (uart::lsr::kDataReady | uart::lsr::kOverrun | uart::lsr::kFramingError),
            uart::lsr::kDataReady | uart::lsr::kOverrun | uart::lsr::kFramingError);
  EXPECT_EQ(uart.Read(Register::Lsr) & uart::lsr::kLineErrors, 0) << "the errors went with the read";
  EXPECT_EQ(uart.Read(Register::Rbr), 'B');
  EXPECT_EQ(uart.Read(Register::Lsr) & uart::lsr::kDataReady, 0);

  // MSR shows a change of CTS once, then only the line itself.
  device.modemStatus = uart::msr::kCts | uart::msr::kDsr;
  EXPECT_EQ(uart.Read(Register::Msr) & (uart::msr::kDeltaCts | uart::msr::kDeltaDsr),
            uart::msr::kDeltaCts | uart::msr::kDeltaDsr);
  EXPECT_EQ(uart.Read(Register::Msr), uart::msr::kCts | uart::msr::kDsr);
}

TEST_F(HostUartTest, ACharacterIsTakenOnlyWhenItWouldRaiseTheRequestLine) {
  SetLine(12, 0x03);
  const ReceivedChar plain{'A', 0};
  const ReceivedChar faulty{'B', uart::lsr::kFramingError};
  // OUT2 gates the request line: without it nothing is taken, as after the close.
  uart.Write(Register::Ier, uart::ier::kReceivedData);
  uart.Write(Register::Mcr, uart::mcr::kDtr);
  EXPECT_FALSE(uart.CanTakeCharacters());
  uart.Write(Register::Mcr, uart::mcr::kDtr | uart::mcr::kOut2);
  EXPECT_TRUE(uart.CanTakeCharacters());
  // With only the line-status interrupt on, a faulty character is taken and a plain one waits.
  uart.Write(Register::Ier, uart::ier::kLineStatus);
  EXPECT_TRUE(uart.WouldInterruptOn(faulty));
  EXPECT_FALSE(uart.WouldInterruptOn(plain));
  // Both on: the line status outranks the data in IIR.
  uart.Write(Register::Ier, uart::ier::kReceivedData | uart::ier::kLineStatus);
  uart.Receive(faulty);
  EXPECT_EQ(uart.Read(Register::Iir), uart::iir::kLineStatus);
  uart.Read(Register::Lsr);
  EXPECT_EQ(uart.Read(Register::Iir), uart::iir::kReceivedData);
  uart.Read(Register::Rbr);
  EXPECT_EQ(uart.Read(Register::Iir), uart::iir::kNoInterruptPending);
}

}  // namespace
}  // namespace scanpipe::host
