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

  // What ends a line there: CR LF on a raw terminal; LF on one that adds the CR itself (as a
  // shell leaves it) and on standard error that is no terminal, such as a log file.
  std::string_view newLine() const { return newLine_; }

  // All of `bytes`, at once; a terminal that has gone away takes them unseen.
  void Write(std::string_view bytes);

 private:
  int fd_;
  bool owned_;
  std::string_view newLine_;
};

}  // namespace scanpipe::host
