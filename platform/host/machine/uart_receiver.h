#pragma once
// The receive side of one claimed port, as the halt sees it: what the device received goes into
// the UART's RBR one character at a time, each raising the receive interrupt through the 8259's
// mask, as a UART with its FIFO would deliver it. A character waits on the device's side (in the
// kernel's queue, or here once read) until RBR is free and its interrupt can be taken, so a
// program that is busy, masked or draining RBR loses nothing that came after the claim.

#include <cstdint>
#include <vector>

#include "platform/host/machine/host_cpu.h"
#include "platform/host/machine/host_io_bus.h"
#include "platform/host/machine/host_uart.h"
#include "platform/host/serial/marked_input.h"
#include "platform/host/serial/serial_device.h"

namespace scanpipe::host {

struct InterruptWiring {
  HostCpu& cpu;
  HostPic& pic;
  int irq;
  std::uint8_t vector;
};

class UartReceiver : public InterruptSource {
 public:
  // Becomes one of the halt's sources until destroyed.
  UartReceiver(HostUart& uart, SerialDevice& device, InterruptWiring wiring);
  ~UartReceiver() override;
  UartReceiver(const UartReceiver&) = delete;
  UartReceiver& operator=(const UartReceiver&) = delete;

  int WaitDescriptor() const override;
  void Collect(short events) override;
  std::uint32_t Serve(std::uint32_t budget) override;
  bool gone() const { return gone_; }
  // Characters read from the device that the UART has still to take.
  std::uint32_t queued() const { return static_cast<std::uint32_t>(pending_.size() - next_); }

 private:
  bool CanDeliver() const;

  HostUart& uart_;
  SerialDevice& device_;
  InterruptWiring wiring_;
  std::vector<ReceivedChar> pending_;  // read from the device, not yet in RBR
  std::size_t next_ = 0;
  bool gone_ = false;
};

}  // namespace scanpipe::host
