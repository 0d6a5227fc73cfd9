// Random bytes and line events through the simulated UART into the field reader: a field or a
// run-time error, never a crash, a hang or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "core/raise_error.h"
#include "core/run_time.h"
#include "output/close_file.h"
#include "output/open_file.h"
#include "platform/sim/sim_pc.h"
#include "serial/serial_port.h"

namespace {

scanpipe::sim::SimPc& Machine() {
  static auto* machine = [] {
    auto* pc = new scanpipe::sim::SimPc();  // kept for the whole run: one scratch disk
    pc->cpu.SetIdleTickLimit(4);  // once the input is used up the reader would wait for ever
    return pc;
  }();
  return *machine;
}

// FFh followed by a selector is a line event; any other byte arrives as it is.
void Deliver(scanpipe::sim::Uart8250& uart, const std::uint8_t* data, std::size_t size, std::size_t& at) {
  const std::uint8_t byte = data[at++];
  if (byte != 0xFF || at >= size) {
    uart.Send(std::span<const std::uint8_t>(&byte, 1));
    return;
  }
  const std::uint8_t selector = data[at++];
  switch (selector % 4) {
    case 0: uart.SendFramingError(selector); break;
    case 1: uart.SendParityError(selector); break;
    case 2: uart.SendBreak(); break;
    default: uart.Send(std::span<const std::uint8_t>(&byte, 1)); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  scanpipe::sim::SimPc& machine = Machine();
  machine.cpu.SetIdleTickLimit(4);  // each input waits at most this long once its bytes are used up
  scanpipe::sim::Uart8250& uart = machine.uart(1);
  scanpipe::RunTime runTime(machine.pc());
  scanpipe::InitComPorts(runTime);
  // The first byte: how many bytes are on the line before the read starts, and "PE" or not.
  const std::size_t early = data[0] & 0x7F;
  const bool reportParity = (data[0] & 0x80) != 0;
  std::size_t at = 1;
  try {
    scanpipe::OpenFile(runTime, 1,
                       scanpipe::TextOf(reportParity ? "COM1:9600,N,8,1,RS,CS,DS,CD,PE"
                                                     : "COM1:9600,N,8,1,RS,CS,DS,CD"),
                       0x0803, 128);
    for (std::size_t i = 0; i < early && at < size; ++i) Deliver(uart, data, size, at);
    // The rest arrives one character time apart while the reader waits.
    for (std::uint64_t delay = 1'041'667; at < size; delay += 1'041'667) {
      std::size_t next = at;
      const std::uint8_t byte = data[next++];
      const std::size_t taken = (byte == 0xFF && next < size) ? 2 : 1;
      const std::size_t from = at;
      machine.clock.Schedule(delay, [&uart, data, size, from] {
        std::size_t cursor = from;
        Deliver(uart, data, size, cursor);
      });
      at += taken;
    }
    const scanpipe::Text field = scanpipe::ReadInputField(runTime, 1);
    if (field.size() > scanpipe::kLongestText) std::abort();
  } catch (const scanpipe::RaisedError&) {
    const std::uint16_t n = runTime.errors.errorNumber;
    if (n != 57 && n != 62 && n != 69 && n != 15) std::abort();
  } catch (const scanpipe::sim::WouldWaitForever&) {
  }
  // Whatever is still scheduled belongs to this input: run it out before the next.
  while (machine.clock.HasEvents()) machine.clock.AdvanceTo(machine.clock.NextEventTime());
  scanpipe::CloseAllFiles(runTime);
  if (runTime.serial.comIrqLines[0].users != 0) std::abort();
  return 0;
}
