#include "platform/host/process/host_stop_request.h"

#include <signal.h>

#include <array>

namespace scanpipe::host {

namespace {

constexpr std::array<int, 2> kStopSignals = {SIGINT, SIGTERM};

volatile sig_atomic_t stopAskedFor = 0;

void NoteStop(int) { stopAskedFor = 1; }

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

}  // namespace scanpipe::host
