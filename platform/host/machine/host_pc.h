#pragma once
// The Linux host as a PC: the processor's interrupt side, the port space with the virtual UARTs,
// the memory with its BIOS data area and the text page on the terminal, the BIOS and DOS.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/console/controlling_terminal.h"
#include "platform/host/machine/host_bios.h"
#include "platform/host/machine/host_cpu.h"
#include "platform/host/machine/host_dos.h"
#include "platform/host/files/host_dos_files.h"
#include "platform/host/machine/host_io_bus.h"
#include "platform/host/machine/host_keystrokes.h"
#include "platform/host/machine/host_memory.h"
#include "platform/host/files/host_printers.h"
#include "platform/host/machine/host_serial_ports.h"
#include "platform/host/process/host_stop_request.h"
#include "platform/host/process/standard_error_diagnostics.h"
#include "platform/host/console/terminal_mirror.h"
#include "platform/pc.h"

namespace scanpipe::host {

class HostPc {
 public:
  // `arguments`: the words after the program's name. The environment is the process's own.
  explicit HostPc(const std::vector<std::string>& arguments);
  // Ends the terminal's last line if the program left text on it.
  ~HostPc();
  HostPc(const HostPc&) = delete;
  HostPc& operator=(const HostPc&) = delete;

  platform::Pc& pc() { return pc_; }
  HostSerialPorts& serialPorts() { return serialPorts_; }
  // For what must find a destination file's lines again (a publisher's spool).
  HostDosFiles& files() { return files_; }
  // From now on the keyboard destination types its fields, as `settings` say.
  void TypeKeys(KeystrokeSettings settings);
  // For connections that join the halt's poll (a broker) and a wait on them after the run.
  HostCpu& cpu() { return cpu_; }
  // What the program asked DOS to return when it ended.
  std::uint8_t returnCode() const { return dos_.returnCode(); }

 private:
  // Built in this order: the UARTs need the processor for their interrupts, the memory the
  // UARTs' addresses, the BIOS the memory and the mirror.
  HostCpu cpu_;
  HostIoBus bus_;
  HostSerialPorts serialPorts_;
  ControllingTerminal terminal_;
  TerminalMirror mirror_;
  HostMemory memory_;
  HostPrinters printers_;
  HostBios bios_;
  HostDosFiles files_;
  HostDos dos_;
  HostStopRequest stopRequest_;
  StandardErrorDiagnostics diagnostics_;
  std::optional<HostKeystrokes> keystrokes_;
  platform::Pc pc_;
};

}  // namespace scanpipe::host
