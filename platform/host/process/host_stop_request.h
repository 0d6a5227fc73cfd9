#pragma once
// SIGINT and SIGTERM as a request to stop, once armed: until then they end the run at once (with
// the devices put back), as every other signal does. A second one after the first ends the run
// at once too, for a user whose stop seems not to come.

#include <cstddef>

#include "platform/stop_request.h"

namespace scanpipe::host {

class HostStopRequest : public platform::StopRequest {
 public:
  void Arm() override;
  bool Requested() override;
};

// The stop signal asked for since the stop was armed; 0: none.
int StopSignalAskedFor();

// For a write that a destination holds up (a pipe nobody reads, a stopped terminal), after a
// signal interrupted it: when that was a stop, nothing will take the line in time. One line on
// standard error says what was not written, and the run ends as the signal would have ended it.
void EndIfStopAskedFor(std::size_t bytesNotWritten);

}  // namespace scanpipe::host
