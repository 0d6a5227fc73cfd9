#pragma once
// A key plan as the input events a uinput device takes: for each key its press, a SYN_REPORT, its
// release and a SYN_REPORT, written back to back; modifiers pressed before it and released after
// it, each with its own SYN_REPORT. A write never holds more than one key's events. Every key
// held down is released on every way out: the end of a stroke, a failed write, an exception
// passing through, and a signal that ends the run (through the emergency writes).
//
// Nothing here sets the device up, so any descriptor that takes writes (a socket pair in the
// tests) can stand in for /dev/uinput.

#include <chrono>
#include <string>

#include "platform/host/keys/key_plan.h"

namespace scanpipe::host {

class KeyEventWriter {
 public:
  // `device` names the descriptor in a failure's cause ("/dev/uinput"); `delayAfterKey` follows
  // every key pressed or released, for applications that lose keys arriving too fast.
  KeyEventWriter(int fd, std::string device, std::chrono::milliseconds delayAfterKey);

  // False, with the cause noted, when the device refused a write.
  [[nodiscard]] bool Type(const KeyPlan& plan);

 private:
  [[nodiscard]] bool TypeStroke(const KeyStroke& stroke);
  void Pause() const;

  int fd_;
  std::string device_;
  std::chrono::milliseconds delayAfterKey_;
};

}  // namespace scanpipe::host
