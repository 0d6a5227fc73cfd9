#pragma once
// The simulated user's request to stop: a test schedules Request() on the timeline; it counts
// only once the program has armed it, as a signal before that ends the run the usual way.

#include "platform/stop_request.h"

namespace scanpipe::sim {

class SimStopRequest : public platform::StopRequest {
 public:
  void Arm() override { armed_ = true; }
  bool Requested() override { return armed_ && requested_; }

  void Request() { requested_ = true; }
  bool armed() const { return armed_; }

 private:
  bool armed_ = false;
  bool requested_ = false;
};

}  // namespace scanpipe::sim
