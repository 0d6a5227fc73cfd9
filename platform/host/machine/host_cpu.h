#pragma once
// The host's stand-in for the processor's interrupt side, on the program's one thread. The
// interrupt flag is a plain flag; an interrupt is served only inside the halt, as the hardware
// serves it after STI;HLT. The halt is one ppoll over every source that can raise one (each
// claimed serial device); a ready source's handler runs there, on the main line. The same poll
// keeps the run's connections going (a display, a broker): they are served in the halt and
// never end it, so what the program waits for is unchanged.

#include <time.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/host/process/poll_source.h"
#include "platform/host/process/stop_signals.h"
#include "platform/interrupts.h"

namespace scanpipe::host {

// Something that raises interrupts when its descriptor has something: a claimed serial port.
class InterruptSource {
 public:
  virtual ~InterruptSource() = default;
  // What the halt is to wait on now for POLLIN, or -1 when nothing this source could take would
  // raise an interrupt before the program changes something (IRQ masked, byte unread in RBR).
  virtual int WaitDescriptor() const = 0;
  // The halt saw `events` on the descriptor: take what it has.
  virtual void Collect(short events) = 0;
  // Raises the interrupts for what was taken, at most `budget`; gives how many it raised.
  virtual std::uint32_t Serve(std::uint32_t budget) = 0;
};

class HostCpu : public platform::Interrupts {
 public:
  using Clock = std::chrono::steady_clock;
  // The BIOS timer interrupt's period: a timed halt ends at the next tick at the latest.
  static constexpr auto kTickPeriod = std::chrono::nanoseconds(54'925'493);
  // Characters one halt serves back to back: well below the run time's 256-byte ring, which a
  // reader's halt finds empty; the rest are served by the next halts without another poll.
  static constexpr std::uint32_t kMostPerHalt = 64;

  HostCpu();

  void Disable() override { enabled_ = false; }
  void Enable() override { enabled_ = true; }
  bool SaveAndDisable() override;
  void Restore(bool enabled) override { enabled_ = enabled; }
  void WaitForInterrupt() override;
  bool ServeWaiting(std::uint32_t most) override;
  void ExchangeVector(std::uint8_t vector, platform::InterruptHandler& slot) override;
  void Call(std::uint8_t vector, platform::Registers& registers) override;

  // The BIOS tick count: ticks since the machine was built, from the monotonic clock. Reading it
  // makes the next halt wake at the next tick, since someone is timing something.
  std::uint32_t TickCount();

  // Runs the handler in `vector` as a hardware interrupt: with the flag off, then as it was.
  void RaiseInterrupt(std::uint8_t vector);

  void AddSource(InterruptSource& source);
  void RemoveSource(InterruptSource& source);
  void AddPollSource(PollSource& source);
  void RemovePollSource(PollSource& source);
  // One poll of the connections alone, for at most `limit` (none: until one of them is served
  // or a signal is caught): for a program that waits on them after its run, say for a broker's
  // answer. False when a signal was caught.
  bool ServeConnections(std::optional<Clock::duration> limit);

 private:
  bool ServeSources(std::uint32_t& budget);
  // One poll of every source's descriptor, each told what it found; the poll's answer.
  int PollSources(const timespec* limit);
  // As PollSources, with the connections too and the limit cut to their earliest deadline;
  // the serial sources' readiness only counts in the answer.
  int Poll(const timespec* limit, bool withPorts);

  // First: the stop signals are held from the machine's start to its end.
  StopSignalHold signalHold_;
  bool enabled_ = true;
  bool tickRead_ = false;  // since the last halt
  std::array<platform::InterruptHandler, 256> vectors_;
  std::vector<InterruptSource*> sources_;
  std::vector<PollSource*> connections_;
  Clock::time_point start_;
};

}  // namespace scanpipe::host
