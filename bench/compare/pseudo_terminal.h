#pragma once
// The device side of a serial line for the readers under measurement: a pseudo-terminal whose
// master the bench writes as a scanner would, and whose slave the reader opens.

#include <termios.h>

#include <chrono>
#include <string>
#include <string_view>

namespace bench {

class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& slave() const { return slave_; }
  int master() const { return master_; }
  // The bench's own open of the slave: keeps the line up and lets it see the reader's settings.
  int watch() const { return watch_; }
  void CloseWatch();

  // Until the slave's speed reads `speed`: a scanpipe run has claimed and set the line.
  bool WaitForSpeed(speed_t speed, std::chrono::milliseconds limit) const;
  // The device sends: every byte, however long the reader takes them.
  void Send(std::string_view bytes) const;
  // Whatever the reader wrote back to the terminal, thrown away so that it never fills.
  void Discard() const;

 private:
  int master_ = -1;
  int watch_ = -1;
  std::string slave_;
};

}  // namespace bench
