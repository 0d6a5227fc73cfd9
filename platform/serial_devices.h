#pragma once
// What stands behind each COM port's UART. On a PC the UART is simply there; a host puts a real
// device behind it, which another program may be holding. The port open claims the device before
// it programs the UART and the close gives it back.

#include <cstdint>

namespace scanpipe::platform {

enum class PortClaim : std::uint8_t {
  kClaimed,      // the device is this program's until Release
  kInUse,        // another program holds it
  kUnavailable,  // no device, or one this user may not open
};

class SerialDevices {
 public:
  virtual ~SerialDevices() = default;
  virtual PortClaim Claim(int port) = 0;  // port 1 to 4
  // Once the UART is programmed: false when the device did not take the character format, so the
  // open fails instead of waiting on a line that was never set. A PC's UART always takes it.
  virtual bool SettingsTaken(int port) = 0;
  // Puts the device back as the claim found it, but for DTR, which keeps the level MCR last set.
  virtual void Release(int port) = 0;
  // Whether the claimed device went away (unplugged, its connection dropped): a host shows that
  // to the UART as a break, which a program that goes on after a line error must tell apart.
  // A PC's UART never goes.
  virtual bool Gone(int) { return false; }
  // Sleeps until the device behind the port may be there (again): its node made anew, or a
  // network port's next try due; a stop signal ends the sleep too. False when it cannot be
  // waited for. A PC's UART is there or not.
  virtual bool WaitForDevice(int) { return false; }
  // Characters the device has already sent that the UART is still to take in: a host's
  // read-ahead and the device's own queue. A PC's UART takes each as it comes.
  virtual std::uint32_t Queued(int) { return 0; }
};

}  // namespace scanpipe::platform
