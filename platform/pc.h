#pragma once
// The machine as the run time sees it: every facility of DOS, the BIOS and the hardware it uses.
// The simulated PC and the Linux host each build one.

#include "platform/bios.h"
#include "platform/diagnostics.h"
#include "platform/dos.h"
#include "platform/interrupts.h"
#include "platform/io_ports.h"
#include "platform/keystrokes.h"
#include "platform/memory.h"
#include "platform/serial_devices.h"
#include "platform/stop_request.h"

namespace scanpipe::platform {

struct Pc {
  IoPorts& io;
  Memory& memory;
  Interrupts& interrupts;
  Bios& bios;
  Dos& dos;
  SerialDevices& serialDevices;
  // A PC has an 8253 whose rate the run time resets at start; a host has no timer chip to
  // reprogram, and its start skips the reset and the tick wait before it.
  bool hasTimerChip = true;
  // Asked for by the user to end a run that would go on for ever; none: such a run is ended
  // only by the machine's own means.
  StopRequest* stopRequest = nullptr;
  // Where a capture says what it dropped; none: it says nothing.
  Diagnostics* diagnostics = nullptr;
  // Where the keyboard destination types its fields, when the user asked for keys; none: the
  // keyboard takes no output, as on DOS.
  Keystrokes* keystrokes = nullptr;
};

}  // namespace scanpipe::platform
