#pragma once
// The device behind one COM port: opened exclusively, its settings and modem lines as found kept
// so that they can be put back, raw in between. What the virtual UART asks of the line happens
// here: the character format, DTR and RTS, the modem status, sending a byte, reading input.

#include <termios.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/host/line_format.h"
#include "platform/serial_devices.h"

namespace scanpipe::host {

class TermiosLine {
 public:
  struct Opened {
    platform::PortClaim claim;
    std::unique_ptr<TermiosLine> line;  // set when claimed
    int error = 0;                      // errno of a failed claim
  };
  // Locks the device (flock, then TIOCEXCL) before it changes any setting.
  static Opened Open(const std::string& path);

  ~TermiosLine();  // puts the device back as found, unless Release did
  TermiosLine(const TermiosLine&) = delete;
  TermiosLine& operator=(const TermiosLine&) = delete;

  int fd() const { return fd_; }

  void SetFormat(const LineFormat& format);
  void SetBreak(bool on);
  void SetModemControl(bool dtr, bool rts);
  // CTS, DSR, RI and DCD as MSR bits; a device without modem lines reads CTS, DSR and DCD on.
  std::uint8_t ModemStatus() const;
  // Waits while the device's output queue is full; a device that is gone takes the byte unsent.
  void Send(std::uint8_t byte);

  struct Input {
    std::size_t count = 0;
    bool hungUp = false;  // the device has gone: nothing more will come
  };
  Input Read(std::span<std::uint8_t> buffer);

  // The driver's counts of line errors, where it keeps them (a pseudo-terminal does not).
  struct ErrorCounts {
    std::uint64_t frame = 0;
    std::uint64_t parity = 0;
    std::uint64_t brk = 0;
    std::uint64_t overrun = 0;
  };
  std::optional<ErrorCounts> ReadErrorCounts() const;

  // Puts the settings and modem lines found back and gives the device up. With `keepDtr` HUPCL
  // stays clear and DTR on, so DTR survives the close.
  void Release(bool keepDtr);

 private:
  TermiosLine(int fd, const termios& found, std::optional<int> modemLinesFound);

  int fd_;
  termios found_;
  std::optional<int> modemLinesFound_;  // none: the device has no modem lines
  bool released_ = false;
};

}  // namespace scanpipe::host
