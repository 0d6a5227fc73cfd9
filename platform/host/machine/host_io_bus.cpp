/*
 * Routes each port access to the device that claimed the port. In and Out first ask the UART slot
 * for the port's block of eight; failing that, Find takes the range from a per-port index below
 * 400h and searches the ranges in order of attachment above it. Attach and AttachUart fill these
 * tables.
 */
#include "platform/host/machine/host_io_bus.h"

namespace scanpipe::host {

HostIoBus::HostIoBus() {
  // The handlers capture this, so the bus must stay at its address once built.
  Attach(
      platform::ports::kPicCommand, 2,
      [this](std::uint16_t port) -> std::uint8_t {
        return port == platform::ports::kPicMask ? pic_.mask() : 0;
      },
      [this](std::uint16_t port, std::uint8_t value) {
        if (port == platform::ports::kPicMask) pic_.SetMask(value);
      });
  // A terminal has no retrace: the status ports toggle the retrace bit on every read, so a
  // snow-safe store asked for by CGASNOWCHK=Y goes straight through.
  auto status = [this](std::uint16_t) -> std::uint8_t {
    // Both status ports share this bit: successive reads give 0, 1, 0, whichever port is read.
    const std::uint8_t was = retrace_;
    retrace_ ^= 1;
    return was;
  };
  auto ignore = [](std::uint16_t, std::uint8_t) {};
  Attach(platform::ports::kColourCrtStatus, 1, status, ignore);
  Attach(platform::ports::kMonoCrtStatus, 1, status, ignore);
}

void HostIoBus::Attach(std::uint16_t first, std::uint16_t count, Reader reader, Writer writer) {
  ranges_.push_back({first, count, std::move(reader), std::move(writer)});
  // Taken after the push, so the first range gets 1 and 0 is left to mean unclaimed; a byte has
  // room for 255 ranges.
  const auto index = static_cast<std::uint8_t>(ranges_.size());
  for (std::uint32_t port = first; port < std::uint32_t{first} + count && port < kDecodedPorts; ++port) {
    if (rangeAt_[port] == 0) rangeAt_[port] = index;  // the first to claim a port keeps it
  }
}

const HostIoBus::Range* HostIoBus::Find(std::uint16_t port) const {
  if (port < kDecodedPorts) {
    const std::uint8_t index = rangeAt_[port];
    return index == 0 ? nullptr : &ranges_[index - 1u];
  }
  for (const Range& range : ranges_) {
    if (port >= range.first && port - range.first < range.count) return &range;
  }
  return nullptr;
}

// The UART is held by reference and must outlive its use through the bus. With base 2F8h it takes
// slot 5Fh, and port 2FDh then reaches register 5.
void HostIoBus::AttachUart(std::uint16_t base, HostUart& uart) {
  Attach(
      base, kUartPorts,
      [&uart, base](std::uint16_t port) { return uart.Read(static_cast<platform::uart::Register>(port - base)); },
      [&uart, base](std::uint16_t port, std::uint8_t value) {
        uart.Write(static_cast<platform::uart::Register>(port - base), value);
      });
  if (base < kDecodedPorts && uartAt_[base / kUartPorts] == nullptr) uartAt_[base / kUartPorts] = &uart;
}

std::uint8_t HostIoBus::In(std::uint16_t port) {
  if (port < kDecodedPorts) {
    if (HostUart* uart = uartAt_[port / kUartPorts]) {
      return uart->Read(static_cast<platform::uart::Register>(port % kUartPorts));
    }
  }
  const Range* range = Find(port);
  return range ? range->reader(port) : 0xFF;  // nothing behind the port
}

void HostIoBus::Out(std::uint16_t port, std::uint8_t value) {
  if (port < kDecodedPorts) {
    if (HostUart* uart = uartAt_[port / kUartPorts]) {
      uart->Write(static_cast<platform::uart::Register>(port % kUartPorts), value);
      return;
    }
  }
  // A write to an unclaimed port is dropped.
  if (const Range* range = Find(port)) range->writer(port, value);
}

}  // namespace scanpipe::host
