#include "platform/host/process/host_stop_request.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <string>

#include "platform/host/process/exit_signals.h"

namespace scanpipe::host {

namespace {

constexpr std::array<int, 2> kStopSignals = {SIGINT, SIGTERM};

volatile sig_atomic_t stopAskedFor = 0;  // the signal's number

void NoteStop(int signal) {
  if (stopAskedFor != 0) EndRunBySignal(signal);
  stopAskedFor = signal;
}

}  // namespace

void HostStopRequest::Arm() {
  struct sigaction action = {};
  action.sa_handler = NoteStop;
  sigemptyset(&action.sa_mask);
  for (const int signal : kStopSignals) {
    struct sigaction found = {};
    ::sigaction(signal, nullptr, &found);
    if (found.sa_handler == SIG_IGN) continue;  // nohup's choice stands
    ::sigaction(signal, &action, nullptr);
  }
}

bool HostStopRequest::Requested() { return stopAskedFor != 0; }

int StopSignalAskedFor() { return stopAskedFor; }

void EndIfStopAskedFor(std::size_t bytesNotWritten) {
  const int signal = stopAskedFor;
  if (signal == 0) return;
  const std::string line = "scanpipe: the stop came while the destination took nothing: " +
                           std::to_string(bytesNotWritten) + " bytes of a record not written\n";
  // Standard error may be the very pipe that takes nothing: said only if it can be at once.
  pollfd ready{STDERR_FILENO, POLLOUT, 0};
  if (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0) {
    [[maybe_unused]] const ssize_t said = ::write(STDERR_FILENO, line.data(), line.size());
  }
  EndRunBySignal(signal);
}

}  // namespace scanpipe::host
