// Random names and open-mode words on the simulated DOS: an open record or a run-time error,
// never a crash, and no record left behind by a failed open.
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
  static auto* machine = new scanpipe::sim::SimPc();  // one scratch disk for the whole run
  return *machine;
}

std::size_t CountRecords(const scanpipe::RunTime& runTime) {
  std::size_t count = 0;
  for (const scanpipe::FileRecord* r = runTime.files.openFiles.get(); r; r = r->link.get()) ++count;
  return count;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  scanpipe::sim::SimPc& machine = Machine();
  // Each input is a run of its own: a port open that waits for modem lines waits its ticks anew.
  machine.cpu.SetIdleTickLimit(4096);
  scanpipe::RunTime runTime(machine.pc());
  scanpipe::InitComPorts(runTime);
  const auto openMode = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  const auto recordLength = static_cast<std::int16_t>(data[2] << 8 | data[3]);
  const std::uint16_t fileNumber = data[4];
  const scanpipe::Text name(data + 5, data + size);
  try {
    scanpipe::OpenFile(runTime, fileNumber, name, openMode, recordLength);
    if (CountRecords(runTime) != 1) std::abort();
  } catch (const scanpipe::RaisedError&) {
    if (CountRecords(runTime) != 0) std::abort();
  }
  scanpipe::CloseAllFiles(runTime);
  // Keep the scratch disk small: what an input created goes with it.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(machine.disk(), ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
  return 0;
}
