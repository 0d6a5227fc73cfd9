#pragma once
// A tty behind a COM port (a UART, a USB adapter, a pseudo-terminal): opened exclusively, its
// settings and modem lines as found kept so that they can be put back, raw in between, with
// parity and framing errors and breaks marked in the input and taken apart here.

#include <termios.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/host/serial/flow_control.h"
#include "platform/host/serial/marked_input.h"
#include "platform/host/serial/serial_device.h"

namespace scanpipe::host {

class TermiosLine : public SerialDevice {
 public:
  // Locks the device (flock, then TIOCEXCL) before it changes any setting. `subject` names it
  // for a failure's note ("COM1 is /dev/ttyUSB0"). A driver that does not keep `flow` fails
  // the open.
  static OpenedDevice Open(const std::string& path, const std::string& subject,
                           FlowControl flow = FlowControl::kNone);

  ~TermiosLine() override;  // puts the device back as found, unless Release did
  TermiosLine(const TermiosLine&) = delete;
  TermiosLine& operator=(const TermiosLine&) = delete;

  bool SetFormat(const LineFormat& format) override;
  void SetBreak(bool on) override;
  void SetModemControl(bool dtr, bool rts) override;
  std::uint8_t ModemStatus() override;
  // Waits while the device's output queue is full.
  void Send(std::uint8_t byte) override;
  int descriptor() const override { return fd_; }
  State Receive(short events, std::vector<ReceivedChar>& received) override;
  std::uint32_t Queued() const override;
  // With `keepDtr` HUPCL stays clear and DTR on, so DTR survives the close.
  void Release(bool keepDtr) override;

  // The driver's counts of line errors, where it keeps them (a pseudo-terminal does not).
  struct ErrorCounts {
    std::uint64_t frame = 0;
    std::uint64_t parity = 0;
    std::uint64_t brk = 0;
    std::uint64_t overrun = 0;
  };

 private:
  TermiosLine(int fd, const termios& found, std::optional<int> modemLinesFound, bool pseudoTerminal,
              std::string subject);

  std::optional<ErrorCounts> ReadErrorCounts() const;
  MarkMeaning MeaningOfMarks();
  // Notes the cause of the error 57 that a line error among `received` will end the read with.
  void NoteLineErrors(std::span<const ReceivedChar> received);

  int fd_;
  termios found_;
  std::optional<int> modemLinesFound_;  // none: the device has no modem lines
  bool pseudoTerminal_;
  std::string subject_;  // for a failure's note
  MarkedInputDecoder decoder_;
  Parity parity_ = Parity::kNone;  // as last set, for what a mark means
  std::optional<ErrorCounts> counts_;
  bool overrunPending_ = false;
  bool released_ = false;
};

}  // namespace scanpipe::host
