#pragma once
// The host's virtual 8250s over real pseudo-terminals, as the serial port tests drive them: the
// test holds the master side as the device and its own descriptor on the slave to look at the
// line settings.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/machine/host_serial_ports.h"
#include "platform/host/serial/line_settings.h"
#include "platform/io_ports.h"
#include "platform/uart8250_registers.h"

namespace scanpipe::host::ports_test {

namespace uart = platform::uart;
using uart::Register;

inline constexpr std::uint16_t kCom1 = 0x3F8;
inline constexpr std::uint8_t kIrq4Bit = 0x10;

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

}  // namespace scanpipe::host::ports_test
