#include "platform/host/process/host_stop_request.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <string_view>

#include "platform/host/process/exit_signals.h"

namespace scanpipe::host {

namespace {

constexpr std::array<int, 2> kStopSignals = {SIGINT, SIGTERM};

volatile sig_atomic_t stopAskedFor = 0;  // the signal's number

void NoteStop(int signal) {
  if (stopAskedFor != 0) EndRunBySignal(signal);
  stopAskedFor = signal;
}

volatile sig_atomic_t reopenAskedFor = 0;

void NoteReopen(int) { reopenAskedFor = 1; }

// The handler for `signal` from now on, unless the caller chose to ignore it (nohup).
void Answer(int signal, void (*handler)(int)) {
  struct sigaction found = {};
  ::sigaction(signal, nullptr, &found);
  if (found.sa_handler == SIG_IGN) return;
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

void HostStopRequest::Arm() {
  for (const int signal : kStopSignals) Answer(signal, NoteStop);
}

bool HostStopRequest::Requested() { return stopAskedFor != 0; }

void HostStopRequest::ArmReopen() { Answer(SIGHUP, NoteReopen); }

bool HostStopRequest::ReopenRequested() {
  if (reopenAskedFor == 0) return false;
  reopenAskedFor = 0;
  return true;
}

int StopSignalAskedFor() { return stopAskedFor; }

void EndIfStopAskedFor() {
  const int signal = stopAskedFor;
  if (signal == 0) return;
  constexpr std::string_view line =
      "scanpipe: the stop came while the destination took nothing: the record under way was not written in full\n";
  // Standard error may be the very pipe that takes nothing: said only if it can be at once.
  pollfd ready{STDERR_FILENO, POLLOUT, 0};
  if (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0) {
    [[maybe_unused]] const ssize_t said = ::write(STDERR_FILENO, line.data(), line.size());
  }
  EndRunBySignal(signal);
}

}  // namespace scanpipe::host
