// The host's virtual 8250s over real pseudo-terminals: the test holds the master side as the
// device and its own descriptor on the slave to look at the line settings.

#include "platform/host/machine/host_serial_ports.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/process/emergency_restore.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/serial/line_format.h"
#include "platform/host/serial/line_settings.h"
#include "platform/interrupts.h"
#include "platform/io_ports.h"
#include "platform/uart8250_registers.h"

namespace scanpipe::host {
namespace {

namespace uart = platform::uart;
using platform::PortClaim;
using uart::Register;

constexpr std::uint16_t kCom1 = 0x3F8;
constexpr std::uint8_t kIrq4Bit = 0x10;

class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    slavePath_ = ::ptsname(master_);
    // The test's own look at the slave; opened before any claim, as a shell would have it.
    slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(slave_, 0);
  }
  ~PseudoTerminal() {
    CloseMaster();
    ::close(slave_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& slavePath() const { return slavePath_; }

  termios Settings() const {
    termios settings{};
    EXPECT_EQ(::tcgetattr(slave_, &settings), 0);
    return settings;
  }
  std::uint32_t Rate() const { return ReadLineRate(slave_); }

  // Writes everything, waiting while the slave's input queue is full.
  void Send(const std::vector<std::uint8_t>& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t written = ::write(master_, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(written, 0);
      done += static_cast<std::size_t>(written);
    }
  }
  std::vector<std::uint8_t> ReadSent(std::size_t count) const {
    std::vector<std::uint8_t> bytes(count);
    std::size_t done = 0;
    while (done < count) {
      const ssize_t got = ::read(master_, bytes.data() + done, count - done);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
  }
  void Set(const termios& settings) const { EXPECT_EQ(::tcsetattr(slave_, TCSANOW, &settings), 0); }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

// SCANPIPE_COM1 to SCANPIPE_COM4 for one test; an empty value maps a port to nothing, so no test
// reaches the machine's own /dev/ttyS*.
class PortMapping {
 public:
  explicit PortMapping(std::array<std::optional<std::string>, 4> devices) {
    for (int port = 1; port <= 4; ++port) {
      const std::string name = "SCANPIPE_COM" + std::to_string(port);
      const auto& device = devices[static_cast<std::size_t>(port - 1)];
      if (device) {
        ::setenv(name.c_str(), device->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ~PortMapping() {
    for (int port = 1; port <= 4; ++port) ::unsetenv(("SCANPIPE_COM" + std::to_string(port)).c_str());
  }
};

// The host's interrupt side, bus and ports, built on the test's thread: that is the main line.
struct Machine {
  explicit Machine(const std::string& com1) : mapping({com1, "", "", ""}) {}
  PortMapping mapping;
  HostCpu cpu;
  HostIoBus bus;
  HostSerialPorts ports{bus, cpu};

  std::uint8_t In(Register reg) { return bus.In(uart::At(kCom1, reg)); }
  void Out(Register reg, std::uint8_t value) { bus.Out(uart::At(kCom1, reg), value); }

  // As the run time's open does it.
  void Program(std::uint16_t divisor, std::uint8_t lineControl, std::uint8_t modemControl) {
    Out(Register::Lcr, uart::lcr::kDivisorLatch);
    Out(Register::Rbr, static_cast<std::uint8_t>(divisor & 0xFF));
    Out(Register::Ier, static_cast<std::uint8_t>(divisor >> 8));
    Out(Register::Lcr, lineControl);
    Out(Register::Mcr, modemControl);
    Out(Register::Ier, uart::ier::kReceivedData);
  }
  void UnmaskIrq4() {
    bus.Out(platform::ports::kPicMask, static_cast<std::uint8_t>(bus.In(platform::ports::kPicMask) & ~kIrq4Bit));
  }

  // Halts until `done` holds (tested with interrupts disabled, so no interrupt slips between the
  // test and the halt) or the time is up.
  bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      cpu.Disable();
      if (done()) {
        cpu.Enable();
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        cpu.Enable();
        return false;
      }
      cpu.WaitForInterrupt();
    }
  }
};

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

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

TEST(HostSerialPortsMapping, MappedPortsHaveThePcAddressesAndEmptyOnesNone) {
  PseudoTerminal device;
  PortMapping mapping({device.slavePath(), "", "/dev/scanpipe-no-such-device", device.slavePath()});
  HostCpu cpu;
  HostIoBus bus;
  HostSerialPorts ports(bus, cpu);

  const std::array<std::uint16_t, 4> expected = {0x3F8, 0, 0x3E8, 0x2E8};
  EXPECT_EQ(ports.BaseAddresses(), expected);
  // Nothing answers at an absent port's address.
  EXPECT_EQ(bus.In(uart::At(0x2F8, Register::Lsr)), 0xFF);
}

TEST(HostSerialPortsMapping, AnUnmappedPortIsTheMachinesOwnOnlyWhenItsUartIsPresent) {
  PortMapping mapping({std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  HostCpu cpu;
  HostIoBus bus;
  HostSerialPorts ports(bus, cpu);  // looks at the nodes and sysfs, opens nothing

  // The machine's own ttyS nodes exist whether or not a UART answers behind them; sysfs's type
  // (0 for none, unreadable where sysfs is not mounted, as in a chroot) decides.
  const std::array<std::uint16_t, 4> pcBases = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  for (std::size_t index = 0; index < 4; ++index) {
    const std::string name = "ttyS" + std::to_string(index);
    int type = 0;
    std::ifstream("/sys/class/tty/" + name + "/type") >> type;
    const bool present = std::filesystem::exists("/dev/" + name) && type != 0;
    EXPECT_EQ(ports.BaseAddresses()[index], present ? pcBases[index] : 0) << "COM" << index + 1;
  }
}

TEST(HostSerialPortsClaim, DevicesThatCannotBeOpenedAreUnavailable) {
  const std::filesystem::path plainFile =
      std::filesystem::temp_directory_path() / ("scanpipe-not-a-tty-" + std::to_string(::getpid()));
  std::ofstream(plainFile) << "x";
  PortMapping mapping({"/dev/scanpipe-no-such-device", plainFile.string(), "", ""});
  HostCpu cpu;
  HostIoBus bus;
  HostSerialPorts ports(bus, cpu);

  EXPECT_EQ(ports.Claim(1), PortClaim::kUnavailable);  // missing
  EXPECT_EQ(ports.Claim(2), PortClaim::kUnavailable);  // not a terminal device
  EXPECT_EQ(ports.Claim(3), PortClaim::kUnavailable);  // no device mapped
  std::filesystem::remove(plainFile);
}

TEST(HostSerialPortsClaim, ADeviceHeldElsewhereIsInUseUntilReleased) {
  PseudoTerminal device;
  Machine first(device.slavePath());
  ASSERT_EQ(first.ports.Claim(1), PortClaim::kClaimed);
  EXPECT_EQ(first.ports.Claim(1), PortClaim::kInUse);

  {
    // Another holder: its own open of the same device finds the lock taken.
    HostCpu cpu;
    HostIoBus bus;
    HostSerialPorts other(bus, cpu);
    EXPECT_EQ(other.Claim(1), PortClaim::kInUse);
    first.ports.Release(1);
    EXPECT_EQ(other.Claim(1), PortClaim::kClaimed);
  }
  EXPECT_EQ(first.ports.Claim(1), PortClaim::kClaimed);
}

TEST(HostSerialPortsClaim, AnotherProcessHoldingTheDeviceMakesItInUse) {
  PseudoTerminal device;
  Machine machine(device.slavePath());
  ASSERT_EQ(machine.ports.Claim(1), PortClaim::kClaimed);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HostCpu cpu;
    HostIoBus bus;
    HostSerialPorts ports(bus, cpu);
    ::_exit(ports.Claim(1) == PortClaim::kInUse ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(HostSerialPortsClaim, ALineThatDoesNotTakeItsSettingsFailsTheOpenAndSaysWhy) {
  PseudoTerminal device;
  Machine machine(device.slavePath());
  ClearFailureCause();
  ASSERT_EQ(machine.ports.Claim(1), PortClaim::kClaimed);
  EXPECT_TRUE(machine.ports.SettingsTaken(1)) << "nothing asked of the line yet";
  // A device hung up under the claim refuses every setting.
  device.CloseMaster();
  machine.Program(0x000C, 0x03, uart::mcr::kDtr | uart::mcr::kOut2);
  EXPECT_FALSE(machine.ports.SettingsTaken(1));
  const std::optional<std::string> cause = FailureCause();
  ASSERT_TRUE(cause.has_value());
  EXPECT_EQ(cause->rfind("COM1 is " + device.slavePath() + ": ", 0), 0u) << *cause;
  machine.ports.Release(1);
  ClearFailureCause();
}

TEST(HostSerialPortsClaim, TheClaimedLineIsRawWithHupclClearAndInputErrorsMarked) {
  PseudoTerminal device;
  Machine machine(device.slavePath());
  ASSERT_EQ(machine.ports.Claim(1), PortClaim::kClaimed);
  const termios settings = device.Settings();
  EXPECT_EQ(settings.c_cflag & HUPCL, 0u);
  EXPECT_NE(settings.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(settings.c_iflag & (ICRNL | IXON | ISTRIP | IGNPAR), 0u);
  EXPECT_EQ(settings.c_iflag & (PARMRK | INPCK), tcflag_t{PARMRK | INPCK});
  EXPECT_EQ(settings.c_oflag & OPOST, 0u);
}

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
  for (const LineCase& line : cases) {
    SCOPED_TRACE(testing::Message() << "divisor " << line.divisor << " LCR " << int{line.lineControl});
    machine.Program(line.divisor, line.lineControl, uart::mcr::kDtr | uart::mcr::kOut2);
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
    EXPECT_EQ(machine.In(Register::Rbr) | (machine.In(Register::Ier) << 8), line.divisor);
    machine.Out(Register::Lcr, line.lineControl);
  }
  const termios last = device.Settings();
  EXPECT_EQ(cfgetospeed(&last), B75) << "a standard rate keeps its code";
}

struct ReleaseCase {
  const char* name;
  std::uint8_t modemControlAtClose;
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
    found.c_cflag |= HUPCL;
    cfsetspeed(&found, B19200);
    device.Set(found);
    Machine machine(device.slavePath());
    ASSERT_EQ(machine.ports.Claim(1), PortClaim::kClaimed);
    machine.Program(0x0001, 0x3F, uart::mcr::kDtr | uart::mcr::kRts | uart::mcr::kOut2);
    machine.Out(Register::Mcr, release.modemControlAtClose);
    machine.ports.Release(1);

    termios expected = found;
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
  ASSERT_FALSE(SameSettings(device.Settings(), found));

  RunEmergencyRestores();  // as a signal handler would
  EXPECT_TRUE(SameSettings(device.Settings(), found));

  machine.ports.Release(1);
  termios changed = found;
  cfsetspeed(&changed, B2400);
  device.Set(changed);
  RunEmergencyRestores();
  EXPECT_TRUE(SameSettings(device.Settings(), changed)) << "a released device is left alone";
}

TEST(HostSerialPortsModem, APseudoTerminalHasNoModemLinesAndReadsThemOn) {
  PseudoTerminal device;
  Machine machine(device.slavePath());
  ASSERT_EQ(machine.ports.Claim(1), PortClaim::kClaimed);
  machine.Program(0x000C, 0x03, uart::mcr::kDtr | uart::mcr::kOut2);  // DTR on a pty: ignored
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
    machine.Out(Register::Rbr, byte);
  }
  machine.Program(0x000C, 0x02, uart::mcr::kDtr | uart::mcr::kOut2);  // 7 data bits
  machine.Out(Register::Rbr, 0xC1);
  EXPECT_EQ(device.ReadSent(4), (std::vector<std::uint8_t>{0x31, 0xFF, 0x0D, 0x41}));
}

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
