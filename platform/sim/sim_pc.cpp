#include "platform/sim/sim_pc.h"

#include <random>
#include <stdexcept>
#include <string>

namespace scanpipe::sim {

ScratchFolder::ScratchFolder() {
  const auto base = std::filesystem::temp_directory_path();
  std::random_device entropy;
  for (;;) {
    auto candidate = base / ("scanpipe-disk-" + std::to_string(entropy()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

SimPc::SimPc()
    : cpu(clock, pic),
      video(memory, bus),
      bios(video, printers),
      dos(cpu, scratch_.path()),
      pc_{bus, memory, cpu, bios, dos, serialDevices, true, &stopRequest, &diagnostics} {
  pic.AttachTo(bus);
  dos.files.RoutePrintersTo(printers);  // PRN and LPT1 to LPT3 opened through DOS
  pic.SetMask(0xB8);  // as the BIOS leaves it: timer, keyboard, cascade and floppy enabled
  video.Install(Adapter::kVga, 3);
  for (int port = 1; port <= 4; ++port) {
    const int irq = kComIrqs[static_cast<std::size_t>(port - 1)];
    uarts_[static_cast<std::size_t>(port - 1)] = std::make_unique<Uart8250>(
        bus, kComBases[static_cast<std::size_t>(port - 1)], [this, irq] { UpdateIrqLine(irq); });
    SetComBase(port, kComBases[static_cast<std::size_t>(port - 1)]);
  }
  // The BIOS's timer handler: counts the tick and ends the interrupt.
  cpu.vectorEntry(platform::vectors::kTimer) = [this](platform::Registers&) {
    const std::uint32_t low = memory.ReadWord(platform::bda::kTickCount);
    const std::uint32_t high = memory.ReadWord(platform::bda::kTickCount + 2);
    const std::uint32_t count = ((high << 16) | low) + 1;
    memory.WriteWord(platform::bda::kTickCount, static_cast<std::uint16_t>(count));
    memory.WriteWord(platform::bda::kTickCount + 2, static_cast<std::uint16_t>(count >> 16));
    bus.Out(platform::ports::kPicCommand, platform::pic::kEndOfInterrupt);
  };
}

void SimPc::SetComBase(int port, std::uint16_t base) {
  memory.WriteWord(platform::bda::kComBase + 2 * static_cast<std::uint32_t>(port - 1), base);
}

void SimPc::UpdateIrqLine(int irq) {
  // COM1 and COM3 (COM2 and COM4) share a request line: it is high while either UART drives it.
  bool level = false;
  for (int port = 1; port <= 4; ++port) {
    if (kComIrqs[static_cast<std::size_t>(port - 1)] == irq && uart(port).InterruptOutput()) level = true;
  }
  pic.SetLine(irq, level);
}

}  // namespace scanpipe::sim
