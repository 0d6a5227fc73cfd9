#include "platform/host/machine/host_serial_ports.h"

#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/host/process/failure_cause.h"
#include "platform/host/serial/device_holder.h"
#include "platform/host/serial/device_wait.h"
#include "platform/host/serial/port_mapping.h"
#include "platform/host/machine/serial_device_open.h"
#include "platform/interrupts.h"

namespace scanpipe::host {

namespace {

constexpr std::array<std::uint16_t, 4> kBases = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
// COM1 and COM3 share IRQ 4, COM2 and COM4 IRQ 3. kVectors must match this table entry by entry.
constexpr std::array<int, 4> kIrqs = {4, 3, 4, 3};
constexpr std::array<std::uint8_t, 4> kVectors = {platform::vectors::kIrq4, platform::vectors::kIrq3,
                                                  platform::vectors::kIrq4, platform::vectors::kIrq3};

}  // namespace

HostSerialPorts::HostSerialPorts(HostIoBus& bus, HostCpu& cpu) : bus_(bus), cpu_(cpu) {
  for (std::size_t index = 0; index < ports_.size(); ++index) {
    Port& port = ports_[index];
    PortMapping mapping = MappingOf(static_cast<int>(index + 1));
    port.device = std::move(mapping.device);
    absentCauses_[index] = std::move(mapping.absentCause);
    // Skipping the rest leaves `base` at 0, the mark by which Find and BaseAddresses tell an
    // absent port.
    if (port.device.empty()) continue;  // nothing answers at the address: reads give FFh
    port.base = kBases[index];
    port.irq = kIrqs[index];
    port.vector = kVectors[index];
    bus_.AttachUart(port.base, port.uart);
  }
}

// Release passes over ports that are not claimed. The bus and the processor are held by reference
// and must outlive this object, since a receiver destroyed here still takes itself off the
// processor's sources.
HostSerialPorts::~HostSerialPorts() {
  for (int port = 1; port <= static_cast<int>(ports_.size()); ++port) Release(port);
}

const std::string& HostSerialPorts::Device(int port) const {
  // The caller gets a reference, so the empty answer must outlive the call.
  static const std::string none;
  if (port < 1 || port > static_cast<int>(ports_.size())) return none;
  return ports_[static_cast<std::size_t>(port - 1)].device;
}

const std::string& HostSerialPorts::AbsentCause(int port) const {
  static const std::string none;
  if (port < 1 || port > static_cast<int>(ports_.size())) return none;
  return absentCauses_[static_cast<std::size_t>(port - 1)];
}

std::array<std::uint16_t, 4> HostSerialPorts::BaseAddresses() const {
  std::array<std::uint16_t, 4> bases{};
  for (std::size_t index = 0; index < ports_.size(); ++index) bases[index] = ports_[index].base;
  return bases;
}

HostSerialPorts::Port* HostSerialPorts::Find(int port) {
  if (port < 1 || port > static_cast<int>(ports_.size())) return nullptr;
  Port& found = ports_[static_cast<std::size_t>(port - 1)];
  return found.base == 0 ? nullptr : &found;
}

platform::PortClaim HostSerialPorts::Claim(int port) {
  ClearFailureCause();
  Port* const found = Find(port);
  if (!found) return platform::PortClaim::kUnavailable;
  const std::string subject = "COM" + std::to_string(port) + " is " + found->device;
  if (found->line) {
    NoteFailureCause(subject + ": open already in this run");
    return platform::PortClaim::kInUse;
  }
  // A local device another program holds by the UUCP convention is as busy as one it has open.
  UucpLockOutcome locked;
  if (found->device.find("://") == std::string::npos) locked = TakeUucpLock(found->device);
  if (locked.heldBy) {
    const UucpLockHolder& holder = *locked.heldBy;
    NoteFailureCause(subject + ": in use by " + (holder.program.empty() ? "another program" : holder.program) +
                     " (PID " + std::to_string(holder.pid) + ", " + holder.lockFile + ")");
    return platform::PortClaim::kInUse;
  }
  OpenedDevice opened = OpenSerialDevice(found->device, subject, networkSendBound_, found->flow);
  if (opened.claim == platform::PortClaim::kInUse) {
    // The lock's errno ("Resource temporarily unavailable") would not tell a user what it means;
    // the program that holds the device, where it can be seen, does.
    const std::optional<DeviceHolder> holder = FindDeviceHolder(found->device);
    NoteFailureCause(subject + ": in use by " +
                     (holder ? (holder->program.empty() ? std::string("a program") : holder->program) + " (PID " +
                                   std::to_string(holder->pid) + ")"
                             : std::string("another program")));
    return opened.claim;
  }
  if (opened.claim != platform::PortClaim::kClaimed) return opened.claim;  // the open said why
  try {
    found->receiver = std::make_unique<UartReceiver>(
        found->uart, *opened.device, InterruptWiring{cpu_, bus_.pic(), found->irq, found->vector});
  } catch (const std::bad_alloc&) {
    NoteFailureCause(subject, ENOMEM);
    return platform::PortClaim::kUnavailable;  // the device goes back as found with `opened`
  }
  found->line = std::move(opened.device);
  found->lock = std::move(locked.taken);
  found->uart.Connect(found->line.get());
  ++found->claims;
  return platform::PortClaim::kClaimed;
}

bool HostSerialPorts::Present(int port) const {
  if (port < 1 || port > static_cast<int>(ports_.size())) return false;
  const Port& found = ports_[static_cast<std::size_t>(port - 1)];
  return found.line != nullptr;  // a device that went is closed at once, before it is awaited
}

std::uint32_t HostSerialPorts::Reopens(int port) const {
  if (port < 1 || port > static_cast<int>(ports_.size())) return 0;
  const std::uint32_t claims = ports_[static_cast<std::size_t>(port - 1)].claims;
  return claims > 1 ? claims - 1 : 0;
}

void HostSerialPorts::SetBaseRate(int port, std::uint32_t rate) {
  if (Port* const found = Find(port)) found->uart.SetBaseRate(rate);
}

void HostSerialPorts::SetFlowControl(int port, FlowControl flow) {
  if (Port* const found = Find(port)) found->flow = flow;
}

bool HostSerialPorts::SettingsTaken(int port) {
  Port* const found = Find(port);
  // An unclaimed port answers false, although its UART's own flag may be true.
  return found && found->line && found->uart.settingsTaken();
}

void HostSerialPorts::Release(int port) {
  Port* const found = Find(port);
  if (!found || !found->line) return;
  // Read before Connect(nullptr), which clears MCR.
  const bool keepDtr = found->uart.modemControl() & platform::uart::mcr::kDtr;
  // The receiver refers to the UART and the device, so it leaves the halt's sources before either
  // changes.
  found->receiver.reset();
  found->uart.Connect(nullptr);
  found->line->Release(keepDtr);
  found->line.reset();
  found->lock.reset();  // after the line is back as found
}

bool HostSerialPorts::Gone(int port) {
  const Port* found = Find(port);
  return found != nullptr && found->receiver != nullptr && found->receiver->gone();
}

std::uint32_t HostSerialPorts::Queued(int port) {
  const Port* found = Find(port);
  if (found == nullptr || found->receiver == nullptr || found->line == nullptr) return 0;
  // Characters wait in two places: with the receiver, once read, and on the device's side. With 3
  // in the first and 10 in the second the answer is 13.
  return found->receiver->queued() + found->line->Queued();
}

bool HostSerialPorts::WaitForDevice(int port) {
  const Port* found = Find(port);
  if (found == nullptr || found->device.empty()) return false;
  WaitForDeviceNode(found->device);
  // Between looks for the device the run's connections are served as in the halt: the
  // watchdog's pings and the broker's keep-alives go on while a device is away.
  cpu_.ServeConnections(std::chrono::milliseconds(0));
  return true;
}

}  // namespace scanpipe::host
