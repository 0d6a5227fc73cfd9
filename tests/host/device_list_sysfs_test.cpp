// --list against a made-up sysfs laid out as newer kernels lay it out: the serial core's "ctrl"
// and "port" devices between a UART's tty and its hardware, and a USB adapter behind a hub.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host/serial/serial_device_list.h"

namespace scanpipe::host {
namespace {

namespace fs = std::filesystem;

class DeviceListSysfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("scanpipe-sysfs-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "dev");
    for (const char* variable : {"SCANPIPE_COM1", "SCANPIPE_COM2", "SCANPIPE_COM3", "SCANPIPE_COM4"}) {
      ::setenv(variable, "", 1);  // no port maps to anything here
    }
  }
  void TearDown() override {
    fs::remove_all(root_);
    for (const char* variable : {"SCANPIPE_COM1", "SCANPIPE_COM2", "SCANPIPE_COM3", "SCANPIPE_COM4"}) {
      ::unsetenv(variable);
    }
  }
  fs::path Sys() const { return root_ / "sys"; }

  // `device` is bound to `driver`.
  void Bind(const fs::path& device, const std::string& driver) const {
    fs::create_directories(device);
    fs::create_directories(Sys() / "bus" / "drivers" / driver);
    fs::create_directory_symlink(Sys() / "bus" / "drivers" / driver, device / "driver");
  }
  void UsbIds(const fs::path& device, const std::string& vendor, const std::string& product,
              const std::string& name) const {
    std::ofstream(device / "idVendor") << vendor << "\n";
    std::ofstream(device / "idProduct") << product << "\n";
    std::ofstream(device / "product") << name << "\n";
  }
  // The tty `name` in /dev and in sysfs, its device `device`.
  void Tty(const std::string& name, const fs::path& device, const char* type = nullptr) const {
    std::ofstream(root_ / "dev" / name) << "";
    const fs::path tty = Sys() / "class" / "tty" / name;
    fs::create_directories(tty);
    fs::create_directory_symlink(device, tty / "device");
    if (type != nullptr) std::ofstream(tty / "type") << type << "\n";
  }

  std::string Listed() const {
    std::string text;
    for (const SerialDeviceEntry& entry : ListSerialDevices(root_ / "dev", Sys())) text += DescribeSerialDevice(entry);
    return text;
  }

  fs::path root_;
};

TEST_F(DeviceListSysfsTest, TheDriverAndIdsAreTheHardwaresNotTheSerialCoresOrAHubs) {
  // A UART: hardware (serial8250), the core's controller (ctrl), its port (port), then the tty.
  const fs::path uart = Sys() / "devices" / "pnp0" / "00:05";
  Bind(uart, "serial8250");
  Bind(uart / "00:05:0", "ctrl");
  Bind(uart / "00:05:0" / "00:05:0.0", "port");
  Tty("ttyS0", uart / "00:05:0" / "00:05:0.0", "4");
  // A USB adapter on a hub on the root hub, each with ids of its own; the tty hangs from the
  // adapter's interface.
  const fs::path rootHub = Sys() / "devices" / "pci0000:00" / "usb1";
  const fs::path hub = rootHub / "1-1";
  const fs::path adapter = hub / "1-1.2";
  fs::create_directories(adapter);
  UsbIds(rootHub, "1d6b", "0002", "xHCI Host Controller");
  UsbIds(hub, "05e3", "0610", "USB2.1 Hub");
  UsbIds(adapter, "0403", "6001", "FT232R USB UART");
  Bind(rootHub, "usb");
  Bind(hub, "hub");
  Bind(adapter, "usb");
  Bind(adapter / "1-1.2:1.0", "ftdi_sio");
  Tty("ttyUSB0", adapter / "1-1.2:1.0");

  const std::string dev = (root_ / "dev").string();
  EXPECT_EQ(Listed(), dev + "/ttyS0: serial8250\n" + dev + "/ttyUSB0: ftdi_sio, USB 0403:6001 FT232R USB UART\n");
}

}  // namespace
}  // namespace scanpipe::host
