// Bytes the device sends, through RBR and the IRQ 4 handler to a main line that halts or is busy
// elsewhere.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

#include "platform/interrupts.h"
#include "platform/io_ports.h"
#include "platform/uart8250_registers.h"
#include "tests/host/support/serial_ports_fixture.h"

namespace scanpipe::host {
namespace {

namespace uart = platform::uart;
using platform::PortClaim;
using ports_test::Machine;
using ports_test::PseudoTerminal;
using uart::Register;

// A receive handler in the style of the run time's: empties the UART, then ends the interrupt.
struct Received {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> lineStatus;  // LSR as read before each byte
  int interrupts = 0;
};

class ReceiveHandler {
 public:
  explicit ReceiveHandler(Machine& machine) : machine_(machine) {
    slot_ = [this](platform::Registers&) {
      ++received_.interrupts;
      while ((machine_.In(Register::Iir) & uart::iir::kNoInterruptPending) == 0) {
        received_.lineStatus.push_back(machine_.In(Register::Lsr));
        received_.bytes.push_back(machine_.In(Register::Rbr));
      }
      machine_.bus.Out(platform::ports::kPicCommand, platform::pic::kEndOfInterrupt);
    };
    machine_.cpu.SwapVector(platform::vectors::kIrq4, slot_);
  }
  ~ReceiveHandler() { machine_.cpu.SwapVector(platform::vectors::kIrq4, slot_); }
  ReceiveHandler(const ReceiveHandler&) = delete;
  ReceiveHandler& operator=(const ReceiveHandler&) = delete;

  // Only with interrupts disabled, or once the port is released.
  const Received& received() const { return received_; }

 private:
  Machine& machine_;
  platform::InterruptHandler slot_;
  Received received_;
};

TEST(HostSerialPortsReceive, BytesArriveThroughRbrWithAnInterruptEach) {
  PseudoTerminal device;
  Machine machine(device.slavePath());
  ReceiveHandler handler(machine);
  ASSERT_EQ(machine.ports.Claim(1), PortClaim::kClaimed);
  machine.Program(0x000C, 0x03, uart::mcr::kDtr | uart::mcr::kOut2);
  machine.UnmaskIrq4();

  // FFh comes marked by the tty (doubled) and must arrive as one byte.
  const std::vector<std::uint8_t> sent = {'1', '2', '3', '4', 0xFF, 0x00, '\r', '\n'};
  device.Send(sent);
  ASSERT_TRUE(machine.WaitUntil([&] { return handler.received().bytes.size() >= sent.size(); },
                                std::chrono::seconds(10)));
  machine.ports.Release(1);
  EXPECT_EQ(handler.received().bytes, sent);
  EXPECT_EQ(handler.received().interrupts, static_cast<int>(sent.size()));
  for (const std::uint8_t status : handler.received().lineStatus) {
    EXPECT_EQ(status & uart::lsr::kLineErrors, 0);
  }
}

// The run time's reader: a 256-byte ring filled by the handler, emptied by the main line one byte
// at a time, halting whenever the ring is empty.
class RingReader {
 public:
  static constexpr std::size_t kRingSize = 256;

  explicit RingReader(Machine& machine) : machine_(machine) {
    slot_ = [this](platform::Registers&) {
      while ((machine_.In(Register::Iir) & uart::iir::kNoInterruptPending) == 0) {
        const std::uint8_t status = machine_.In(Register::Lsr);
        const std::uint8_t byte = machine_.In(Register::Rbr);
        if (status & uart::lsr::kLineErrors) lineErrors_ = true;
        if (ring_.size() == kRingSize) {
          overflowed_ = true;
        } else {
          ring_.push_back(byte);
        }
      }
    };
    machine_.cpu.SwapVector(platform::vectors::kIrq4, slot_);
  }
  ~RingReader() { machine_.cpu.SwapVector(platform::vectors::kIrq4, slot_); }
  RingReader(const RingReader&) = delete;
  RingReader& operator=(const RingReader&) = delete;

  // Reads `count` bytes, or fewer if the ring overflows or a line error comes or time is up.
  std::vector<std::uint8_t> Read(std::size_t count, std::chrono::seconds limit) {
    std::vector<std::uint8_t> bytes;
    machine_.WaitUntil(
        [&] {
          while (!ring_.empty() && bytes.size() < count) {
            bytes.push_back(ring_.front());
            ring_.pop_front();
          }
          return bytes.size() == count || overflowed_ || lineErrors_;
        },
        limit);
    return bytes;
  }
  bool overflowed() const { return overflowed_; }
  bool lineErrors() const { return lineErrors_; }

 private:
  Machine& machine_;
  platform::InterruptHandler slot_;
  std::deque<std::uint8_t> ring_;
  bool overflowed_ = false;
  bool lineErrors_ = false;
};

TEST(HostSerialPortsReceive, AReaderThatHaltsGetsAFastBurstWholeAtAnyRate) {
  PseudoTerminal device;
  Machine machine(device.slavePath());
  RingReader reader(machine);
  ASSERT_EQ(machine.ports.Claim(1), PortClaim::kClaimed);
  // 300 baud: 3,000 bytes would take 100 s at the line's own pace.
  machine.Program(0x0180, 0x03, uart::mcr::kDtr | uart::mcr::kOut2);
  machine.UnmaskIrq4();

  std::vector<std::uint8_t> sent(3000);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7);
  std::thread writer([&] { device.Send(sent); });
  const std::vector<std::uint8_t> got = reader.Read(sent.size(), std::chrono::seconds(30));
  writer.join();
  machine.ports.Release(1);
  EXPECT_FALSE(reader.overflowed());
  EXPECT_FALSE(reader.lineErrors()) << "an overrun";
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
}

TEST(HostSerialPortsReceive, AMainLineBusyElsewhereGetsNothingUntilItHaltsThenEverything) {
  PseudoTerminal device;
  Machine machine(device.slavePath());
  ReceiveHandler handler(machine);
  ASSERT_EQ(machine.ports.Claim(1), PortClaim::kClaimed);
  machine.Program(0x0060, 0x03, uart::mcr::kDtr | uart::mcr::kOut2);
  machine.UnmaskIrq4();

  std::vector<std::uint8_t> sent(500);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 13);
  device.Send(sent);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // busy, not halted
  EXPECT_EQ(handler.received().interrupts, 0) << "an interrupt outside the halt";
  ASSERT_TRUE(machine.WaitUntil([&] { return handler.received().bytes.size() >= sent.size(); },
                                std::chrono::seconds(10)));
  machine.ports.Release(1);
  EXPECT_TRUE(handler.received().bytes == sent);
  for (const std::uint8_t status : handler.received().lineStatus) {
    ASSERT_EQ(status & uart::lsr::kLineErrors, 0) << "an overrun while the main line was busy";
  }
}

// What the device sent before the claim is stale. After it, the open programs the line, may wait
// for modem lines on the halt and drains RBR, all with the IRQ still masked: a byte the device
// sent meanwhile belongs to the field and must survive all of it.
TEST(HostSerialPortsReceive, OnlyBytesSentBeforeTheClaimAreDropped) {
  PseudoTerminal device;
  Machine machine(device.slavePath());
  ReceiveHandler handler(machine);
  device.Send({'X', 'Y'});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(machine.ports.Claim(1), PortClaim::kClaimed);
  device.Send({'A'});
  machine.Program(0x000C, 0x03, uart::mcr::kDtr | uart::mcr::kOut2);
  device.Send({'B', 'C'});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int tick = 0; tick < 2; ++tick) {
    const std::uint32_t start = machine.cpu.TickCount();
    while (machine.cpu.TickCount() == start) machine.cpu.WaitForInterrupt();
  }
  machine.In(Register::Rbr);
  EXPECT_EQ(machine.In(Register::Lsr) & uart::lsr::kDataReady, 0) << "a byte the drain would take";
  EXPECT_EQ(handler.received().interrupts, 0);

  machine.UnmaskIrq4();
  ASSERT_TRUE(machine.WaitUntil([&] { return handler.received().bytes.size() >= 3; }, std::chrono::seconds(5)));
  machine.ports.Release(1);
  EXPECT_EQ(handler.received().bytes, (std::vector<std::uint8_t>{'A', 'B', 'C'}));
  for (const std::uint8_t status : handler.received().lineStatus) EXPECT_EQ(status & uart::lsr::kOverrun, 0);
}

TEST(HostSerialPortsReceive, ADeviceThatHangsUpGivesALineError) {
  PseudoTerminal device;
  Machine machine(device.slavePath());
  ReceiveHandler handler(machine);
  ASSERT_EQ(machine.ports.Claim(1), PortClaim::kClaimed);
  machine.Program(0x000C, 0x03, uart::mcr::kDtr | uart::mcr::kOut2);
  machine.UnmaskIrq4();

  device.Send({'1', '2'});
  ASSERT_TRUE(machine.WaitUntil([&] { return handler.received().bytes.size() >= 2; }, std::chrono::seconds(5)));
  device.CloseMaster();
  ASSERT_TRUE(machine.WaitUntil([&] { return handler.received().bytes.size() >= 3; }, std::chrono::seconds(5)))
      << handler.received().bytes.size();
  machine.ports.Release(1);
  const Received& received = handler.received();
  ASSERT_EQ(received.bytes.size(), 3u) << "one line error, then nothing more";
  EXPECT_EQ(received.bytes[0], '1');
  EXPECT_EQ(received.bytes[1], '2');
  EXPECT_EQ(received.lineStatus[0] & uart::lsr::kLineErrors, 0);
  EXPECT_NE(received.lineStatus[2] & (uart::lsr::kFramingError | uart::lsr::kBreak), 0);
}

}  // namespace
}  // namespace scanpipe::host
