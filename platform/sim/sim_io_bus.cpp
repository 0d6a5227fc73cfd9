/*
 * Routes each port access to the device that claimed the port and records it in one log shared by
 * all devices. Unclaimed ports still appear in the log.
 */
#include "platform/sim/sim_io_bus.h"

namespace scanpipe::sim {

void SimIoBus::Attach(std::uint16_t first, std::uint16_t count, Reader reader, Writer writer) {
  ranges_.push_back({first, count, std::move(reader), std::move(writer)});
}

const SimIoBus::Range* SimIoBus::Find(std::uint16_t port) const {
  // The earliest claim wins where ranges overlap.
  for (const Range& range : ranges_) {
    // With first 0x3F8 and count 8, port 0x3FF gives 7 and matches; 0x400 gives 8 and does not.
    if (port >= range.first && port - range.first < range.count) return &range;
  }
  return nullptr;
}

std::uint8_t SimIoBus::In(std::uint16_t port) {
  const Range* range = Find(port);
  // An ISA port with nothing behind it floats high.
  const std::uint8_t value = range ? range->reader(port) : 0xFF;
  log_.push_back(sim::In(port, value));
  return value;
}

void SimIoBus::Out(std::uint16_t port, std::uint8_t value) {
  // Logged before the device acts, so accesses its writer makes in turn follow this one.
  log_.push_back(sim::Out(port, value));
  if (const Range* range = Find(port)) range->writer(port, value);
}

std::vector<IoAccess> SimIoBus::LogOf(std::uint16_t first, std::uint16_t count) const {
  std::vector<IoAccess> selected;
  for (const IoAccess& access : log_) {
    if (access.port >= first && access.port - first < count) selected.push_back(access);
  }
  return selected;
}

}  // namespace scanpipe::sim
