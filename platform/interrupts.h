#pragma once
// The processor's interrupt machinery: the vector table, the interrupt flag and the halt that
// waits for the next interrupt.

#include <cstdint>
#include <functional>

namespace scanpipe::platform {

// The registers a handler sees. Hardware interrupts pass nothing; DOS calls the critical-error
// handler with the error code in the low byte of DI and takes its answer from AL.
struct Registers {
  std::uint16_t ax = 0;
  std::uint16_t di = 0;
};

// A vector holds a handler entry; an empty one is a vector nobody installed.
using InterruptHandler = std::function<void(Registers&)>;

namespace vectors {
inline constexpr std::uint8_t kTimer = 0x08;         // IRQ0
inline constexpr std::uint8_t kIrq3 = 0x0B;          // COM2, COM4
inline constexpr std::uint8_t kIrq4 = 0x0C;          // COM1, COM3
inline constexpr std::uint8_t kCriticalError = 0x24;
}  // namespace vectors

class Interrupts {
 public:
  virtual ~Interrupts() = default;
  virtual void Disable() = 0;  // CLI
  virtual void Enable() = 0;   // STI
  // PUSHF; CLI: gives the interrupt flag as it was, then disables.
  virtual bool SaveAndDisable() = 0;
  // POPF: puts the flag back as SaveAndDisable found it.
  virtual void Restore(bool enabled) = 0;
  // STI; HLT as one step: enables interrupts and sleeps until an interrupt has been served.
  // Returns with interrupts enabled. Every wait of the run time goes through here.
  virtual void WaitForInterrupt() = 0;
  // STI; CLI with at most `most` of the interrupts that are due served in between: what a
  // device has already sent is taken in, without any sleep. True when one was served. Returns
  // with interrupts enabled. A PC serves them as they come, so there is none waiting.
  virtual bool ServeWaiting(std::uint32_t) {
    Enable();
    return false;
  }
  // Exchanges the vector's entry with `slot`; the caller disables interrupts around it.
  virtual void ExchangeVector(std::uint8_t vector, InterruptHandler& slot) = 0;
  // INT n: calls the handler in the vector (DOS uses it for INT 24h).
  virtual void Call(std::uint8_t vector, Registers& registers) = 0;

  // The swap as the run time does it: with interrupts disabled, the flag restored afterwards.
  void SwapVector(std::uint8_t vector, InterruptHandler& slot) {
    const bool enabled = SaveAndDisable();
    ExchangeVector(vector, slot);
    Restore(enabled);
  }
};

}  // namespace scanpipe::platform
