#include "platform/host/machine/uart_receiver.h"

#include "platform/uart8250_registers.h"

namespace scanpipe::host {

namespace lsr = platform::uart::lsr;

namespace {

// A line whose cable is cut reads as a continuous break: how a device that went away shows.
constexpr ReceivedChar kDeviceGone{0, lsr::kFramingError | lsr::kBreak};
// Room for what one read brings (a tty's whole buffer, and a character held over from the read
// before), made at the claim, so a field costs no allocation.
constexpr std::size_t kReservedChars = 4096 + 2;

}  // namespace

UartReceiver::UartReceiver(HostUart& uart, SerialDevice& device, InterruptWiring wiring)
    : uart_(uart), device_(device), wiring_(wiring) {
  pending_.reserve(kReservedChars);
  wiring_.cpu.AddSource(*this);
}

UartReceiver::~UartReceiver() { wiring_.cpu.RemoveSource(*this); }

bool UartReceiver::CanDeliver() const { return !wiring_.pic.Masked(wiring_.irq) && uart_.CanTakeCharacters(); }

int UartReceiver::WaitDescriptor() const {
  // Characters already read are served by the halt without a poll; until they can be, the
  // device's own queue holds the rest.
  if (gone_ || next_ < pending_.size() || !CanDeliver()) return -1;
  return device_.descriptor();
}

void UartReceiver::Collect(short events) {
  if (gone_) return;
  if (device_.Receive(events, pending_) == SerialDevice::State::kGone) {
    pending_.push_back(kDeviceGone);
    gone_ = true;
  }
}

std::uint32_t UartReceiver::Serve(std::uint32_t budget) {
  std::uint32_t served = 0;
  while (served < budget && next_ < pending_.size()) {
    const ReceivedChar& received = pending_[next_];
    if (wiring_.pic.Masked(wiring_.irq) || !uart_.WouldInterruptOn(received)) break;
    uart_.Receive(received);
    ++next_;
    ++served;
    wiring_.cpu.RaiseInterrupt(wiring_.vector);
  }
  if (next_ == pending_.size()) {
    pending_.clear();
    next_ = 0;
  }
  return served;
}

}  // namespace scanpipe::host
