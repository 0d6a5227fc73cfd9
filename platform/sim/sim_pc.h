#pragma once
// The simulated PC: deterministic and single-threaded; tests script it and read it back.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/pc.h"
#include "platform/sim/pic8259.h"
#include "platform/sim/sim_bios.h"
#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_diagnostics.h"
#include "platform/sim/sim_cpu.h"
#include "platform/sim/sim_dos.h"
#include "platform/sim/sim_io_bus.h"
#include "platform/sim/sim_keyboard.h"
#include "platform/sim/sim_memory.h"
#include "platform/sim/sim_printers.h"
#include "platform/sim/sim_stop_request.h"
#include "platform/sim/sim_video.h"
#include "platform/sim/uart8250.h"

namespace scanpipe::sim {

// A scratch folder for the simulated disk, removed with its contents at the end.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The simulated machine's UARTs need no claim; a test can script one as held elsewhere, or as a
// device that does not take its line settings.
class SimSerialDevices : public platform::SerialDevices {
 public:
  platform::PortClaim Claim(int port) override {
    ++claims;
    return answers[static_cast<std::size_t>(port - 1)];
  }
  bool SettingsTaken(int port) override { return settingsTaken[static_cast<std::size_t>(port - 1)]; }
  void Release(int) override { ++releases; }
  bool Gone(int port) override { return gone[static_cast<std::size_t>(port - 1)]; }
  // A device not there arrives at the arrivesAtWait-th wait for it (0: never; the wait fails).
  bool WaitForDevice(int port) override {
    if (arrivesAtWait == 0) return false;
    if (++waits >= arrivesAtWait) answers[static_cast<std::size_t>(port - 1)] = platform::PortClaim::kClaimed;
    return true;
  }

  std::array<bool, 4> settingsTaken{true, true, true, true};
  std::array<platform::PortClaim, 4> answers{platform::PortClaim::kClaimed, platform::PortClaim::kClaimed,
                                             platform::PortClaim::kClaimed, platform::PortClaim::kClaimed};
  std::array<bool, 4> gone{};
  int arrivesAtWait = 0;
  int waits = 0;
  int claims = 0;
  int releases = 0;
};

class SimPc {
 public:
  static constexpr std::array<std::uint16_t, 4> kComBases = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  static constexpr std::array<int, 4> kComIrqs = {4, 3, 4, 3};

  SimPc();
  SimPc(const SimPc&) = delete;
  SimPc& operator=(const SimPc&) = delete;

  platform::Pc& pc() { return pc_; }

  // The BIOS data area's word for COMn (1 to 4); 0 makes the port absent.
  void SetComBase(int port, std::uint16_t base);
  Uart8250& uart(int port) { return *uarts_[static_cast<std::size_t>(port - 1)]; }
  std::uint16_t tickCount() { return memory.ReadWord(platform::bda::kTickCount); }
  const std::filesystem::path& disk() const { return scratch_.path(); }

  ScratchFolder scratch_;
  SimClock clock;
  SimIoBus bus;
  SimMemory memory;
  Pic8259 pic;
  SimCpu cpu;
  SimVideo video;
  SimPrinters printers;
  SimBios bios;
  SimDos dos;
  SimSerialDevices serialDevices;
  SimStopRequest stopRequest;
  SimDiagnostics diagnostics;
  // Not the machine's until a test gives it: pc().keystrokes = &keyboard.
  SimKeyboard keyboard;

 private:
  void UpdateIrqLine(int irq);

  std::array<std::unique_ptr<Uart8250>, 4> uarts_;
  platform::Pc pc_;
};

}  // namespace scanpipe::sim
