#include "platform/host/exit_signals.h"

#include <signal.h>
#include <unistd.h>

#include <array>

#include "platform/host/emergency_restore.h"

namespace scanpipe::host {

namespace {

constexpr std::array<int, 4> kExitSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSignalledExitBase = 128;

void EndBySignal(int signal) {
  RunEmergencyRestores();
  // The number a shell reports for a run a signal ended; _exit also spares the core dump that
  // SIGQUIT's default action would leave.
  ::_exit(kSignalledExitBase + signal);
}

}  // namespace

void InstallExitSignalHandlers() {
  struct sigaction action = {};
  action.sa_handler = EndBySignal;
  // One restore at a time: a second signal waits until the first has put the devices back.
  sigemptyset(&action.sa_mask);
  for (const int signal : kExitSignals) sigaddset(&action.sa_mask, signal);
  for (const int signal : kExitSignals) {
    struct sigaction found = {};
    ::sigaction(signal, nullptr, &found);
    // A signal the caller chose to ignore (nohup, a background job) stays ignored.
    if (found.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace scanpipe::host
