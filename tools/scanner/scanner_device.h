#pragma once
// The scanner's end of the line: the master of a new pseudo-terminal, or a serial device given by
// path. Owns the descriptor; a device's own settings are put back when it is released.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/scanner/line_format.h"

namespace scanpipe::scanner {

// The terminal settings as the kernel holds them, to tell whether the other side changed them.
struct TerminalSettings {
  std::uint32_t input = 0;
  std::uint32_t output = 0;
  std::uint32_t control = 0;
  std::uint32_t local = 0;
  std::array<std::uint8_t, 32> controlChars{};
  std::uint32_t inputSpeed = 0;
  std::uint32_t outputSpeed = 0;
  bool operator==(const TerminalSettings&) const = default;
};

enum class WriteOutcome { kWritten, kWouldBlock, kGone };

class ScannerDevice {
 public:
  static std::unique_ptr<ScannerDevice> MakePseudoTerminal(const LineFormat& format);
  static std::unique_ptr<ScannerDevice> OpenDevice(const std::string& path, const LineFormat& format);
  ~ScannerDevice();
  ScannerDevice(const ScannerDevice&) = delete;
  ScannerDevice& operator=(const ScannerDevice&) = delete;

  // The path the other side opens: the pseudo-terminal's slave, or the device itself.
  const std::string& path() const { return path_; }
  bool isPseudoTerminal() const { return pseudoTerminal_; }
  int descriptor() const { return fd_; }

  // Whether the other side has the line open now: for a pseudo-terminal, whether anyone holds
  // the slave; for a device, DSR or DCD (its DTR through the cable). None for a device without
  // modem lines.
  std::optional<bool> OtherSidePresent() const;
  // For a pseudo-terminal these are the slave's settings, which the other side sets.
  TerminalSettings Settings() const;

  // Writes from the front of `bytes`; `written` says how many went.
  WriteOutcome Write(std::string_view bytes, std::size_t& written);
  // Reads and drops what the other side sent, so that its writes never stall.
  void DiscardInput();
  // Appends what the other side has sent by now to `into`; false when nobody holds its end.
  bool ReadInput(std::string& into);
  // Waits until what was written has left a real device; a pseudo-terminal has no line to leave.
  void Drain();
  // False when the device cannot carry a break (a pseudo-terminal).
  bool SendBreak();

 private:
  ScannerDevice(int fd, std::string path, bool pseudoTerminal);

  int fd_;
  std::string path_;
  bool pseudoTerminal_;
};

}  // namespace scanpipe::scanner
