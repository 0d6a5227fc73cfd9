#pragma once
// A request from outside to end a run that has no end of its own (a capture of fields until told
// to stop). Until the program arms it, the machine's usual way of ending a run stands.

namespace scanpipe::platform {

class StopRequest {
 public:
  virtual ~StopRequest() = default;
  // From now on a stop is asked for instead of ending the run at once.
  virtual void Arm() = 0;
  // True once a stop has been asked for since Arm. Safe to test each time a halt returns.
  virtual bool Requested() = 0;

  // From now on a hang-up asks for the destination to be opened again (as a log rotation does
  // after it has moved the file away) instead of ending the run.
  virtual void ArmReopen() {}
  // True, once, when a reopen was asked for since the last look.
  virtual bool ReopenRequested() { return false; }
};

}  // namespace scanpipe::platform
