#pragma once
// The real scanpipe binary in a test: started with arguments and environment in a session of its
// own, with a new pseudo-terminal as its controlling terminal (the screen), and standard output on
// that terminal, in a file or in a pipe.
//
//   ScanpipeProcess run({.arguments = {"COM1,scan.txt"},
//                        .environment = {{"SCANPIPE_COM1", device.slaveName()}}});
//   run.terminal().ReadUntilContains("...", kBound);
//   EXPECT_EQ(run.WaitForExit(kBound), 0);

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/host/support/pseudo_terminal.h"

namespace scanpipe::testing {

enum class StandardOutput { kTerminal, kFile, kPipe };

// What a pipe for standard output or error is like when the run starts.
enum class PipeState {
  kOpen,             // read by the test as the run goes
  kFullNonBlocking,  // non-blocking and full to its last byte (kFillerByte), drained once the run has started
  kFullBlocking,     // the same, but a write to it waits
  kReaderClosed,     // nobody reads it, as `| head -c0` leaves it
};

struct ScanpipeRun {
  std::vector<std::string> arguments{};
  // Set on top of the test's own environment, from which every SCANPIPE_ variable is taken out
  // first. SCANPIPE_COM1 to SCANPIPE_COM4 that are not given here name a path that does not
  // exist: no test reaches the machine's own /dev/ttyS*.
  std::map<std::string, std::string> environment{};
  StandardOutput standardOutput = StandardOutput::kTerminal;
  std::filesystem::path standardOutputFile{};  // for kFile: created or emptied
  std::filesystem::path workingDirectory{};    // empty: the test's own
  // The terminal passes output on unchanged unless it is cooked, as a shell leaves it (LF sent
  // as CR LF). Without a controlling terminal the run still has it as standard error.
  bool cookedTerminal = false;
  bool controllingTerminal = true;
  // Standard error: the terminal unless a file (/dev/full, say) or a pipe is given.
  std::filesystem::path standardErrorFile{};
  bool standardErrorPipe = false;
  PipeState pipeState = PipeState::kOpen;  // of both pipes
  std::vector<int> closedDescriptors{};   // closed in the run before it starts
  // Words put before the binary (a tracer, say): the first is a program's full path.
  std::vector<std::string> wrapper{};
};

inline constexpr char kFillerByte = '.';

// A bound for waits that should end at once; generous, since build machines are slow at times.
inline constexpr std::chrono::milliseconds kPromptly{10'000};

class ScanpipeProcess {
 public:
  explicit ScanpipeProcess(const ScanpipeRun& run);
  ~ScanpipeProcess();  // a run still going is killed
  ScanpipeProcess(const ScanpipeProcess&) = delete;
  ScanpipeProcess& operator=(const ScanpipeProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The controlling terminal: received() is what the screen showed so far, Write() types keys.
  PseudoTerminal& terminal() { return terminal_; }

  // Waits up to `bound` for the end; reads the terminal and the pipe meanwhile. The exit status
  // as a shell gives it (128 + n when signal n ended it); nothing while the run goes on.
  std::optional<int> WaitForExit(std::chrono::milliseconds bound = kPromptly);
  // Whether the run has ended, without waiting or reading anything it wrote.
  bool HasExited();
  // Everything the run wrote to the terminal; waits for the end first.
  std::string Screen(std::chrono::milliseconds bound = kPromptly);
  // What the run wrote to the pipe (kPipe), complete once WaitForExit has seen the end.
  const std::string& piped() const { return piped_; }
  // What the run wrote to a standard error pipe, likewise.
  const std::string& errorPiped() const { return errorPiped_; }

  void Signal(int signal);

 private:
  // The shell's status of a run that ended with `status`; a lock file it left is removed.
  int Ended(int status) const;
  void ReadPipes(bool toEnd);

  PseudoTerminal terminal_;
  pid_t pid_ = -1;
  int pipe_ = -1;
  std::string piped_;
  int errorPipe_ = -1;
  std::string errorPiped_;
  std::optional<int> status_;
};

}  // namespace scanpipe::testing
