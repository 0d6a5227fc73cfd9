#pragma once
// The reader's side of a port's receive ring. Both are called with interrupts disabled, as the
// handler fills the ring and sets pendingError only while they are enabled.

#include <cstdint>
#include <utility>

#include "core/com_port.h"
#include "core/raise_error.h"
#include "platform/interrupts.h"

namespace scanpipe {

// A fault the handler left is reported before any byte still waiting; the bytes stay for the
// next fetch.
inline void RaisePendingFault(RunTime& runTime, platform::Interrupts& interrupts, ComPort& com) {
  if (const std::uint16_t fault = std::exchange(com.pendingError, std::uint16_t{0}); fault != 0) {
    interrupts.Enable();
    RaiseError(runTime, static_cast<std::uint8_t>(fault));
  }
}

// Takes the oldest byte, which must be there, and enables interrupts again.
inline std::uint8_t TakeReceivedByte(platform::Interrupts& interrupts, ComPort& com) {
  const std::uint8_t byte = (*com.receiveBuffer)[com.readIndex];
  --com.receiveCount;
  if (++com.readIndex == com.receiveSize) com.readIndex = 0;
  interrupts.Enable();
  return byte;
}

}  // namespace scanpipe
