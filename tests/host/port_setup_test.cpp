// What the options make of the port, and which device stands behind a COM port: the option text
// for -s, the fallback to the machine's own UART, and the device list, over a made-up /dev and
// sysfs so that no real device is ever looked at.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/capture_settings.h"
#include "app/settings_text.h"
#include "app/command_options.h"
#include "app/device_word.h"
#include "platform/host/serial/port_mapping.h"
#include "platform/host/serial/serial_device_list.h"
#include "tests/host/support/pseudo_terminal.h"

namespace scanpipe {
namespace {

namespace fs = std::filesystem;

TEST(PortOptionTextTest, NoModemLineIsRequiredUnlessTheTextAsksForOne) {
  const std::pair<const char*, const char*> cases[] = {
      {"4800,e,7,1", "4800,e,7,1,rs,cs,ds,cd"},
      {"4800", "4800,n,8,1,rs,cs,ds,cd"},  // left-out fields are 9600,n,8,1's
      {"19200,e", "19200,e,8,1,rs,cs,ds,cd"},
      {",o,,2", "9600,o,8,2,rs,cs,ds,cd"},
      {" 2400 , ,7", "2400,n,7,1,rs,cs,ds,cd"},
      {",,,,pe", "9600,n,8,1,pe,rs,cs,ds,cd"},
      {"230400,e", "115200,e,8,1,rs,cs,ds,cd"},  // beyond the table: divisor 1, the UART's clock
      {"14400", "115200,n,8,1,rs,cs,ds,cd"},
      {"0115200", "0115200,n,8,1,rs,cs,ds,cd"},
      {"9600,n,8,1,pe", "9600,n,8,1,pe,rs,cs,ds,cd"},
      {"9600,n,8,1,cs500", "9600,n,8,1,cs500"},  // asked for: as given
      {"9600,n,8,1, Rs", "9600,n,8,1,Rs"},
      {"9600,n,8,1,cd", "9600,n,8,1,cd"},
      {"9600,n,8,1,td,ds", "9600,n,8,1,td,ds"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(app::PortOptionText(text), expected) << text;
  const std::pair<const char*, std::uint32_t> rates[] = {
      {"9600", 115200}, {"", 115200}, {",e", 115200}, {"115200", 115200}, {"75", 115200},
      {"230400", 230400}, {"14400", 14400}, {" 250000 ,n", 250000}, {"4000000000", 4000000000},
  };
  for (const auto& [text, rate] : rates) EXPECT_EQ(app::UartBaseRateFor(text), rate) << text;
  // Every parity letter is taken, and a speed of ten digits that fits 32 bits.
  for (const char* text : {"9600,s", "9600,M,7", "4000000000,n"}) EXPECT_EQ(app::SettingsProblem(text), "") << text;
}

TEST(CommandOptionsTest, ShortClustersLongFormsAndTheirValues) {
  const app::ParsedOptions parsed =
      app::ParseCommandOptions({"-awn3", "--timeout=0.25", "-pcom2=/dev/ttyUSB0", "--lf", "COM2,SCAN.TXT", "-x"});
  ASSERT_EQ(parsed.error, "");
  const app::CommandOptions& options = parsed.options;
  EXPECT_TRUE(options.append && options.wholeLine && options.lineFeedEnds);
  EXPECT_EQ(options.count, 3u);
  EXPECT_EQ(options.timeoutSeconds, 0.25);
  EXPECT_EQ(options.portDevices.at(2), "/dev/ttyUSB0");
  EXPECT_EQ(options.commandWords, (std::vector<std::string>{"COM2,SCAN.TXT", "-x"}));
  EXPECT_EQ(app::CaptureSettingsOf(options).reading.timeoutTicks, 5u);  // 0.25 s is 4.55 ticks
  EXPECT_FALSE(app::ParseCommandOptions({"-p", "COM1=/dev/x", "COM1"}).options.ShapesTransfer())
      << "a mapping alone runs the plain program";
  // The port whose clock the settings set: COM1 to COM4, in any case, and none for another word.
  const std::pair<const char*, int> ports[] = {{"COM1,x", 1}, {"com4", 4}, {"COM5,x", 0}, {"CON", 0}};
  for (const auto& [word, port] : ports) {
    EXPECT_EQ(app::CommandPort(app::ParseCommandOptions({word}).options), port) << word;
  }
}

class FakeMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("scanpipe-fake-machine-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "dev" / "serial" / "by-id");
    fs::create_directories(root_ / "sys" / "class" / "tty");
    for (const char* variable : {"SCANPIPE_COM1", "SCANPIPE_COM2", "SCANPIPE_COM3", "SCANPIPE_COM4"}) {
      ::unsetenv(variable);
    }
  }
  void TearDown() override {
    fs::remove_all(root_);
    for (const char* variable : {"SCANPIPE_COM1", "SCANPIPE_COM2", "SCANPIPE_COM3", "SCANPIPE_COM4"}) {
      ::unsetenv(variable);
    }
  }
  fs::path Dev() const { return root_ / "dev"; }
  fs::path Sys() const { return root_ / "sys"; }
  // A tty in /dev and in sysfs, with its UART type, driver and USB parent when given.
  // `node`: what the /dev entry leads to; a plain file when empty.
  void AddTty(const std::string& name, const std::string& type, const std::string& driver, bool usb,
              const std::string& node = {}) {
    if (node.empty()) {
      std::ofstream(Dev() / name) << "";
    } else {
      fs::create_symlink(node, Dev() / name);
    }
    const fs::path hardware = Sys() / "devices" / (usb ? "usb1/1-1/1-1:1.0" : "platform") / name;
    // A UART's tty hangs from the serial core's port device, whose driver is "port".
    const fs::path device = usb ? hardware : hardware / (name + ":0.0");
    fs::create_directories(device);
    for (const std::string& known : {driver, std::string("port")}) fs::create_directories(Sys() / "drivers" / known);
    fs::create_directory_symlink(Sys() / "drivers" / driver, hardware / "driver");
    if (!usb) fs::create_directory_symlink(Sys() / "drivers" / "port", device / "driver");
    const fs::path tty = Sys() / "class" / "tty" / name;
    fs::create_directories(tty);
    fs::create_directory_symlink(device, tty / "device");
    if (!type.empty()) std::ofstream(tty / "type") << type << "\n";
    if (usb) {
      const fs::path parent = Sys() / "devices" / "usb1" / "1-1";
      std::ofstream(parent / "idVendor") << "0403\n";
      std::ofstream(parent / "idProduct") << "6001\n";
      std::ofstream(parent / "product") << "FT232R USB UART\n";
    }
  }

  fs::path root_;
};

TEST_F(FakeMachine, AnUnmappedPortFallsBackOnlyToAUartThatIsPresent) {
  AddTty("ttyS0", "0", "serial8250", false);  // a node the kernel keeps for an absent port
  AddTty("ttyS1", "4", "serial8250", false);
  EXPECT_EQ(host::MappingOf(1, Sys()).device, "");
  EXPECT_EQ(host::MappingOf(1, Sys()).absentCause,
            "COM1 is not mapped: SCANPIPE_COM1 is unset and /dev/ttyS0 is no UART that is present");
  EXPECT_EQ(host::MappingOf(2, Sys()).device, "/dev/ttyS1");
  EXPECT_EQ(host::MappingOf(3, Sys()).device, "") << "no sysfs entry at all";
  ::setenv("SCANPIPE_COM1", "/dev/ttyUSB7", 1);
  EXPECT_EQ(host::MappingOf(1, Sys()).device, "/dev/ttyUSB7");
  ::setenv("SCANPIPE_COM2", "", 1);
  EXPECT_EQ(host::MappingOf(2, Sys()).device, "") << "set and empty: no device";
}

TEST_F(FakeMachine, TheListShowsEachDeviceItsDriverUsbIdsByIdNameAndPort) {
  AddTty("ttyS0", "0", "serial8250", false);
  AddTty("ttyS1", "4", "serial8250", false);
  const testing::PseudoTerminal adapter;  // a device node, as the ports' mapping meets it
  AddTty("ttyUSB0", "", "ftdi_sio", true, adapter.slaveName());
  std::ofstream(Dev() / "ttyACM0") << "";  // no sysfs entry: listed, its driver unknown
  std::ofstream(Dev() / "tty0") << "";     // no serial device
  fs::create_symlink(Dev() / "ttyUSB0", Dev() / "serial" / "by-id" / "usb-FTDI_FT232R_A1-if00-port0");
  ::setenv("SCANPIPE_COM3", (Dev() / "serial" / "by-id" / "usb-FTDI_FT232R_A1-if00-port0").c_str(), 1);

  std::string listed;
  for (const host::SerialDeviceEntry& entry : host::ListSerialDevices(Dev(), Sys())) {
    listed += host::DescribeSerialDevice(entry);
  }
  const std::string dev = Dev().string();
  EXPECT_EQ(listed, dev + "/ttyACM0: driver unknown\n" +
                        dev + "/ttyS1: serial8250\n" +
                        dev + "/ttyUSB0: ftdi_sio, USB 0403:6001 FT232R USB UART; COM3\n" +
                        "  " + dev + "/serial/by-id/usb-FTDI_FT232R_A1-if00-port0\n");
}

TEST_F(FakeMachine, TheSystemConsoleIsMarkedAndNeverTheFallback) {
  AddTty("ttyS0", "4", "serial8250", false);
  AddTty("ttyS1", "4", "serial8250", false);
  const fs::path active = Sys() / "class" / "tty" / "console" / "active";
  const fs::path consoles = root_ / "proc" / "consoles";
  fs::create_directories(active.parent_path());
  fs::create_directories(consoles.parent_path());
  struct Case {
    const char* active;    // nullptr: no such file
    const char* consoles;  // nullptr: no such file
    bool consoleOnTtyS0;
    bool consoleOnTtyS1;
  };
  const Case cases[] = {
      {"tty0 ttyS1\n", nullptr, false, true},
      {"ttyS0\n", "ttyS1  -W- (EC p a)  4:65\n", true, false},     // the active list is the word
      {nullptr, "tty0  -WU (E  p  )  4:1\nttyS1  -W- (EC p a)  4:65\n", false, true},  // then /proc
      {nullptr, "ttyS10  -W- (EC p a)  4:74\n", false, false},     // a name alike is not it
      {nullptr, nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.active ? c.active : "-") + " / " + (c.consoles ? c.consoles : "-"));
    fs::remove(active);
    fs::remove(consoles);
    if (c.active) std::ofstream(active) << c.active;
    if (c.consoles) std::ofstream(consoles) << c.consoles;
    for (const auto& [port, console] : {std::pair{1, c.consoleOnTtyS0}, std::pair{2, c.consoleOnTtyS1}}) {
      const std::string tty = "/dev/ttyS" + std::to_string(port - 1);
      const host::PortMapping mapping = host::MappingOf(port, Sys());
      EXPECT_EQ(mapping.device, console ? "" : tty) << port;
      if (console) {
        EXPECT_EQ(mapping.absentCause, "COM" + std::to_string(port) + " is not mapped: SCANPIPE_COM" +
                                           std::to_string(port) + " is unset and " + tty + " is the system console");
      }
    }
    std::string listed;
    for (const host::SerialDeviceEntry& entry : host::ListSerialDevices(Dev(), Sys())) {
      listed += host::DescribeSerialDevice(entry);
    }
    EXPECT_EQ(listed.find("ttyS0: serial8250, the system console\n") != std::string::npos, c.consoleOnTtyS0) << listed;
    EXPECT_EQ(listed.find("ttyS1: serial8250, the system console\n") != std::string::npos, c.consoleOnTtyS1) << listed;
  }
  // Mapped by hand, the console is what the user asked for.
  ::setenv("SCANPIPE_COM2", "/dev/ttyS1", 1);
  EXPECT_EQ(host::MappingOf(2, Sys()).device, "/dev/ttyS1");
}

TEST_F(FakeMachine, EveryPortsMappingIsListedAPseudoTerminalAndAUrlToo) {
  AddTty("ttyS0", "4", "serial8250", false);
  const testing::PseudoTerminal terminal;
  ::setenv("SCANPIPE_COM2", terminal.slaveName().c_str(), 1);
  ::setenv("SCANPIPE_COM3", "rfc2217://scale.example:2000", 1);
  ::setenv("SCANPIPE_COM4", "", 1);
  // The list looks at the mapped node itself, which this machine may lack.
  const std::string ttyS0 = std::filesystem::exists("/dev/ttyS0") ? "" : ": not there (No such file or directory)";
  EXPECT_EQ(host::DescribePortMappings(Sys()),
            "COM1 is /dev/ttyS0" + ttyS0 + "\n"
            "COM2 is " + terminal.slaveName() + ", a pseudo-terminal\n"
            "COM3 is rfc2217://scale.example:2000\n"
            "COM4 is not mapped: SCANPIPE_COM4 is empty\n");
}

}  // namespace
}  // namespace scanpipe
