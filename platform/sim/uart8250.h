#pragma once
// A simulated 8250 UART with a device side that scripts what arrives on the line.

#include <cstdint>
#include <functional>

namespace scanpipe::sim {

class SimIoBus;

class Uart8250 {
 public:
  // `onInterruptChange` is called whenever the UART's interrupt output (INTRPT gated by OUT2)
  // may have changed.
  Uart8250(SimIoBus& bus, std::uint16_t base, std::function<void()> onInterruptChange);

  bool InterruptOutput() const { return false; }

 private:
  std::uint16_t base_;
  std::function<void()> onInterruptChange_;
};

}  // namespace scanpipe::sim
