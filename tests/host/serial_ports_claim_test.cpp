// Which devices stand behind the host's COM ports, and what claiming one does to it and to
// anyone else who wants it.

#include "platform/host/machine/host_serial_ports.h"
#include "platform/host/serial/system_console.h"

#include <sys/wait.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/host/process/failure_cause.h"
#include "platform/uart8250_registers.h"
#include "tests/host/support/serial_ports_fixture.h"

namespace scanpipe::host {
namespace {

namespace uart = platform::uart;
using platform::PortClaim;
using ports_test::Machine;
using ports_test::PortMapping;
using ports_test::PseudoTerminal;
using uart::Register;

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

TEST(HostSerialPortsMapping, Com2HasItsPcAddress) {
  PseudoTerminal device;
  PortMapping mapping({"", device.slavePath(), "", ""});
  HostCpu cpu;
  HostIoBus bus;
  HostSerialPorts ports(bus, cpu);
  const std::array<std::uint16_t, 4> expected = {0, 0x2F8, 0, 0};
  EXPECT_EQ(ports.BaseAddresses(), expected);
}

TEST(HostSerialPortsMapping, AnUnmappedPortIsTheMachinesOwnOnlyWhenItsUartIsPresent) {
  PortMapping mapping({std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  HostCpu cpu;
  HostIoBus bus;
  HostSerialPorts ports(bus, cpu);  // looks at the nodes and sysfs, opens nothing

  // The machine's own ttyS nodes exist whether or not a UART answers behind them; sysfs's type
  // (0 for none, unreadable where sysfs is not mounted, as in a chroot) decides, and a UART that
  // is the system console is not one.
  const std::array<std::uint16_t, 4> pcBases = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  for (std::size_t index = 0; index < 4; ++index) {
    const std::string name = "ttyS" + std::to_string(index);
    int type = 0;
    std::ifstream("/sys/class/tty/" + name + "/type") >> type;
    // The system console is never taken for the port (FakeMachine's tests show how it is told).
    const bool present = std::filesystem::exists("/dev/" + name) && type != 0 && !IsSystemConsole(name);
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

}  // namespace
}  // namespace scanpipe::host
