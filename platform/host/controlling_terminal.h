#pragma once
// Where the screen is shown: the controlling terminal, whatever standard output is redirected to,
// or standard error when the program has no terminal.

#include <string_view>

namespace scanpipe::host {

class ControllingTerminal {
 public:
  ControllingTerminal();  // opens /dev/tty without making it the controlling terminal of anything
  ~ControllingTerminal();
  ControllingTerminal(const ControllingTerminal&) = delete;
  ControllingTerminal& operator=(const ControllingTerminal&) = delete;

  // All of `bytes`, at once; a terminal that has gone away takes them unseen.
  void Write(std::string_view bytes);

 private:
  int fd_;
  bool owned_;
};

}  // namespace scanpipe::host
