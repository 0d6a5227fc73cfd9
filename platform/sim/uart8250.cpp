#include "platform/sim/uart8250.h"

#include "platform/sim/sim_io_bus.h"

namespace scanpipe::sim {

Uart8250::Uart8250(SimIoBus&, std::uint16_t base, std::function<void()> onInterruptChange)
    : base_(base), onInterruptChange_(std::move(onInterruptChange)) {}

}  // namespace scanpipe::sim
