#pragma once
// SIGINT and SIGTERM as a request to stop, once armed: until then they end the run at once (with
// the devices put back), as every other signal does. A second one after the first ends the run
// at once too, for a user whose stop seems not to come. SIGHUP, once its reopen is armed, asks
// for the destination to be opened again, as logrotate's postrotate `kill -HUP` means it.

#include "platform/stop_request.h"

namespace scanpipe::host {

class HostStopRequest : public platform::StopRequest {
 public:
  void Arm() override;
  bool Requested() override;
  void ArmReopen() override;
  bool ReopenRequested() override;
};

// The stop signal asked for since the stop was armed; 0: none.
int StopSignalAskedFor();

// For a write that a destination holds up (a pipe nobody reads, a stopped terminal), after a
// signal interrupted it: when that was a stop, nothing will take the line in time. One line on
// standard error says the record under way was not written in full, and the run ends as the
// signal would have ended it.
void EndIfStopAskedFor();

}  // namespace scanpipe::host
