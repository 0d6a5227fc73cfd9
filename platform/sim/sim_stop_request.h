#pragma once
// The simulated user's request to stop: a test schedules Request() on the timeline; it counts
// only once the program has armed it, as a signal before that ends the run the usual way.

#include <utility>

#include "platform/stop_request.h"

namespace scanpipe::sim {

class SimStopRequest : public platform::StopRequest {
 public:
  void Arm() override { armed_ = true; }
  bool Requested() override { return armed_ && requested_; }

  void ArmReopen() override { reopenArmed_ = true; }
  bool ReopenRequested() override { return std::exchange(reopenRequested_, false) && reopenArmed_; }

  void Request() { requested_ = true; }
  void RequestReopen() { reopenRequested_ = true; }
  bool armed() const { return armed_; }

 private:
  bool armed_ = false;
  bool requested_ = false;
  bool reopenArmed_ = false;
  bool reopenRequested_ = false;
};

}  // namespace scanpipe::sim
