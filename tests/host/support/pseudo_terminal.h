#pragma once
// A pseudo-terminal for host tests and benchmarks: as the controlling terminal of a scanpipe run
// (read what the screen shows, type keys) or as the serial device behind a COM port (send what a
// scanner would, read what the program sent).

#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace scanpipe::testing {

class PseudoTerminal {
 public:
  enum class Settings {
    // An 80x25 window; output passed on byte for byte (no CR added before LF), nothing echoed,
    // Ctrl+C typed on it still sends SIGINT to its foreground job. The master does not block.
    kTest,
    // The slave as the kernel makes it, as a program a user starts on a new line finds it (what
    // the benchmarks measure on). The master blocks.
    kAsMade,
  };

  // Opens a new pair; throws std::system_error when it cannot.
  explicit PseudoTerminal(Settings settings = Settings::kTest);
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Output as a shell leaves a terminal: LF is sent as CR LF. Needs the test's slave descriptor.
  void TranslateNewLines();

  // The slave's path, e.g. for SCANPIPE_COM1.
  const std::string& slaveName() const { return slaveName_; }
  int master() const { return master_; }
  // The test's own descriptor of the slave (-1 once closed). Holding it keeps the line's settings
  // and keeps the master from reading end-of-file while no one else has the slave open.
  int slave() const { return slave_; }
  void CloseSlave();

  // Waits until a program has claimed the slave as its serial device (it holds the device's
  // flock and has made the line raw, so that a byte written now is the program's), or `bound`
  // passes; needs the test's own slave descriptor. True once claimed.
  bool WaitUntilClaimed(std::chrono::milliseconds bound) const;

  // Until the slave's output speed reads `speed` (a scanpipe run has claimed and set the line),
  // or `bound` passes; true on the former.
  bool WaitForSpeed(speed_t speed, std::chrono::milliseconds bound) const;

  // Bytes into the slave's input: what a device sends or what a user types. Every byte, however
  // long the other side takes to read them.
  void Write(std::string_view bytes);

  // Reads what the slave's side wrote, appending to received(), until `done(received())` holds,
  // the slave is closed by everyone (true is returned only if `done` holds), or `bound` passes.
  bool ReadUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds bound);
  bool ReadUntilContains(std::string_view text, std::chrono::milliseconds bound);
  // Reads until every holder of the slave has closed it, or `bound` passes; true on the former.
  bool ReadToEnd(std::chrono::milliseconds bound);
  // Everything read so far.
  const std::string& received() const { return received_; }
  // What is waiting from the slave's side, thrown away and not kept, so that it never fills.
  void Discard();

 private:
  // One read of what is waiting, for at most `wait`; false once the slave side is closed.
  bool ReadSome(std::chrono::milliseconds wait);

  int master_ = -1;
  int slave_ = -1;
  std::string slaveName_;
  std::string received_;
  bool closedByAll_ = false;
};

}  // namespace scanpipe::testing
