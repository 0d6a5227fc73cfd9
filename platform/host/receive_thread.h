#pragma once
// The receive side of one claimed port: a thread that reads the device and stands in for the
// line and the UART's interrupt. It loads one character into RBR at a time and raises the receive
// interrupt when IER, OUT2 and the 8259 mask let it through.
//
// Pacing: a real line delivers a character no faster than its rate; a pseudo-terminal has no rate.
// The next character is loaded once the main line is halted again after the last interrupt, or
// one character time after the last load, whichever comes first: a reader that keeps up loses
// nothing however fast the device writes, and one that does not read overflows as on a real line.
// While a halted main line has yet to wake, a burst of characters follows at once, up to a bound
// below the reader's ring, so a fast device costs one wake per burst, not one per character.

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "platform/host/host_cpu.h"
#include "platform/host/host_io_bus.h"
#include "platform/host/host_uart.h"
#include "platform/host/marked_input.h"
#include "platform/host/termios_line.h"

namespace scanpipe::host {

struct InterruptWiring {
  HostCpu& cpu;
  HostPic& pic;
  int irq;
  std::uint8_t vector;
};

class ReceiveThread {
 public:
  ReceiveThread(HostUart& uart, TermiosLine& line, InterruptWiring wiring);
  // Stops the thread; an interrupt it is delivering needs the main line's interrupts enabled.
  ~ReceiveThread();
  ReceiveThread(const ReceiveThread&) = delete;
  ReceiveThread& operator=(const ReceiveThread&) = delete;

 private:
  enum class Wake : std::uint8_t { kStop, kDevice, kTimeout };

  void Run();
  Wake WaitForDevice(bool deviceGone, std::optional<HostCpu::Clock::duration> timeout);
  // Until one character time after `lastLoad`; after an interrupt, until the main line halts again
  // if that comes first. An interrupt held back meanwhile is raised once it can be (`raised`).
  void Pace(HostCpu::Clock::time_point lastLoad, bool& raised);
  void SleepUntil(HostCpu::Clock::time_point deadline);
  // Reads what the device has into `pending_`; true once the device has gone.
  bool Collect();
  MarkMeaning MeaningOfMarks();
  bool Deliver();

  HostUart& uart_;
  TermiosLine& line_;
  InterruptWiring wiring_;
  MarkedInputDecoder decoder_;
  std::optional<TermiosLine::ErrorCounts> counts_;
  bool overrunPending_ = false;
  std::vector<ReceivedChar> pending_;
  short deviceEvents_ = 0;  // what the last wait saw on the device
  int stopEvent_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;  // last: starts once everything above is ready
};

}  // namespace scanpipe::host
