#pragma once
// The device behind a virtual 8250: what the UART's registers ask of a real line. The termios
// line (termios_line.h) is one kind; any other kind (a serial port reached over the network, say)
// implements the same calls and the UART, the halt and the port claim work with it unchanged.
//
// How a kind plugs in:
// - Opening: HostSerialPorts::Claim opens the device that SCANPIPE_COMn names, choosing the kind
//   from the name, and gets an OpenedDevice back. The open takes the device for this program
//   alone and sets it to pass bytes unchanged; what the device sent before that is dropped, and
//   from then on every byte is kept. A failed open notes its cause (NoteFailureCause) and gives
//   kInUse or kUnavailable, having put back whatever it changed.
// - Polling: the host runs on one thread. Its halt is one ppoll over every claimed device's
//   descriptor() for POLLIN; when it is ready (data, a marked error, a hang-up, or for a network
//   kind just protocol traffic), the halt calls Receive with the events seen, and the UART takes
//   what it gives one character at a time, raising the receive interrupt for each. Receive must
//   not block: the descriptor is non-blocking, and a call that finds nothing gives nothing.
// - Everything else (settings, modem lines, sending) is called on the main line when the program
//   writes or reads a UART register, and may block only as long as a real UART would (Send waits
//   while the device takes no more).
// - Release puts the device back as the open found it and gives it up; the destructor does so if
//   Release was not called. The emergency restore on a signal is the kind's own business.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/host/serial/line_format.h"
#include "platform/host/serial/marked_input.h"
#include "platform/serial_devices.h"

namespace scanpipe::host {

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  // The character format the divisor and LCR give. False when the device did not take it (the
  // call failed, or what it now has is not what was asked): the port's open then fails.
  [[nodiscard]] virtual bool SetFormat(const LineFormat& format) = 0;
  virtual void SetBreak(bool on) = 0;
  virtual void SetModemControl(bool dtr, bool rts) = 0;
  // CTS, DSR, RI and DCD as MSR bits; a device without modem lines reads CTS, DSR and DCD on.
  virtual std::uint8_t ModemStatus() = 0;
  // One character in the current word length; a device that is gone takes it unsent.
  virtual void Send(std::uint8_t byte) = 0;

  // What the halt waits on for input, line errors and hang-up.
  virtual int descriptor() const = 0;
  enum class State : std::uint8_t { kOpen, kGone };
  // After the halt saw `events` on descriptor(): appends what the device received, each character
  // with the LSR error bits it came with. kGone once the device has gone for good (a USB adapter
  // pulled, a peer that closed); it is then not polled again.
  virtual State Receive(short events, std::vector<ReceivedChar>& received) = 0;
  // How many characters the device holds that Receive has still to give; 0 where that cannot
  // be told without reading them.
  virtual std::uint32_t Queued() const { return 0; }

  // Puts the device back as found and gives it up. With `keepDtr` DTR stays on after the close.
  virtual void Release(bool keepDtr) = 0;
};

struct OpenedDevice {
  platform::PortClaim claim;
  std::unique_ptr<SerialDevice> device;  // set when claimed
};

}  // namespace scanpipe::host
