#include "platform/host/host_printers.h"

#include "platform/bios.h"

// Scaffolding until the host printers land: every printer times out, as an absent one does.

namespace scanpipe::host {

HostPrinters::HostPrinters() = default;
HostPrinters::~HostPrinters() = default;

std::uint8_t HostPrinters::PrintCharacter(std::uint8_t, std::uint8_t) {
  return platform::printer_status::kTimeOut;
}

}  // namespace scanpipe::host
