#pragma once
// The host's I/O port space: the virtual devices claim their ports once, at set-up. Everything
// runs on the main line, interrupt handlers included, so no device needs a lock.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/host/machine/host_uart.h"
#include "platform/io_ports.h"

namespace scanpipe::host {

// The 8259's mask as the virtual UARTs see it; end-of-interrupt commands need no action here,
// since the halt raises the next interrupt only after the handler has returned.
class HostPic {
 public:
  bool Masked(int irq) const { return (mask_ >> irq) & 1; }
  std::uint8_t mask() const { return mask_; }
  void SetMask(std::uint8_t mask) { mask_ = mask; }

 private:
  std::uint8_t mask_ = 0xB8;  // as a PC BIOS leaves it
};

class HostIoBus : public platform::IoPorts {
 public:
  using Reader = std::function<std::uint8_t(std::uint16_t port)>;
  using Writer = std::function<void(std::uint16_t port, std::uint8_t value)>;

  HostIoBus();

  // Claims ports first to first + count - 1, during set-up.
  void Attach(std::uint16_t first, std::uint16_t count, Reader reader, Writer writer);
  // A UART's eight registers at `base` (a multiple of 8), reached without a call through a
  // function object: a received character costs some ten register accesses.
  void AttachUart(std::uint16_t base, HostUart& uart);

  std::uint8_t In(std::uint16_t port) override;
  void Out(std::uint16_t port, std::uint8_t value) override;

  HostPic& pic() { return pic_; }

 private:
  struct Range {
    std::uint16_t first;
    std::uint16_t count;
    Reader reader;
    Writer writer;
  };
  const Range* Find(std::uint16_t port) const;

  std::vector<Range> ranges_;
  // The PC's decoded port space, 0 to 3FFh: which range answers each port (0: none, else its
  // index + 1), so that the receive path's many register accesses take no search.
  static constexpr std::uint16_t kDecodedPorts = 0x400;
  std::array<std::uint8_t, kDecodedPorts> rangeAt_{};
  static constexpr std::uint16_t kUartPorts = 8;
  std::array<HostUart*, kDecodedPorts / kUartPorts> uartAt_{};
  HostPic pic_;
  std::uint8_t retrace_ = 0;
};

}  // namespace scanpipe::host
