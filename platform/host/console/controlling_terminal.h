#pragma once
// Where the screen is shown: the controlling terminal, whatever standard output is redirected to,
// or standard error when the program has no terminal.

#include <string>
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

  // Gathers `bytes`; Flush writes all that was gathered, waiting while the terminal or a pipe
  // is full for the moment. The destructor flushes.
  void Write(std::string_view bytes) { pending_ += bytes; }
  void Flush();
  // False once a write was refused: no terminal and a standard error that takes nothing (closed,
  // a full disk, a pipe nobody reads), so what the screen showed reached no one. What was
  // gathered is written first.
  bool reached() {
    Flush();
    return refusal_ == 0;
  }
  // The errno of the first refusal, and what refused it as a user knows it.
  int refusal() const { return refusal_; }
  std::string_view name() const { return owned_ ? "the terminal" : "standard error (no terminal)"; }

 private:
  std::string pending_;
  int fd_;
  bool owned_;
  std::string_view newLine_;
  int refusal_ = 0;
};

}  // namespace scanpipe::host
