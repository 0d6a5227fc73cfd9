#include "platform/host/process/exit_signals.h"

#include <signal.h>
#include <unistd.h>

#include <array>

#include "platform/host/process/emergency_restore.h"

namespace scanpipe::host {

namespace {

// The signals whose default action terminates the process (with or without a core dump); the
// real-time signals are added to these.
constexpr std::array kExitSignals = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
    SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSYS,
};
constexpr int kSignalledExitBase = 128;

// A crash from a stack that ran over must still find a stack to put the devices back on.
alignas(16) std::array<char, 64 * 1024> alternateStack;

void EndBySignal(int signal) { EndRunBySignal(signal); }

void Catch(int signal, const struct sigaction& action) {
  struct sigaction found = {};
  if (::sigaction(signal, &action, &found) != 0) return;
  // A signal the caller chose to ignore (nohup, a background job) stays ignored, and one that
  // already had a handler (a sanitizer's) keeps it. One call for the usual case, at every start.
  if (found.sa_handler != SIG_DFL) ::sigaction(signal, &found, nullptr);
}

}  // namespace

void EndRunBySignal(int signal) {
  RunEmergencyRestores();
  // The number a shell reports for a run a signal ended; _exit also spares the core dump that
  // the default action of some of them would leave.
  ::_exit(kSignalledExitBase + signal);
}

void InstallExitSignalHandlers() {
  stack_t stack = {};
  stack.ss_sp = alternateStack.data();
  stack.ss_size = alternateStack.size();
  ::sigaltstack(&stack, nullptr);

  struct sigaction action = {};
  action.sa_handler = EndBySignal;
  action.sa_flags = SA_ONSTACK;
  // One restore at a time: a second signal waits until the first has put the devices back.
  sigfillset(&action.sa_mask);
  for (const int signal : kExitSignals) Catch(signal, action);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) Catch(signal, action);

  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
  // A file-size limit (ulimit -f) then fails the write with EFBIG: error 61 with its cause, not
  // an end with no word and a line without its end.
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace scanpipe::host
