#pragma once
// SIGINT and SIGTERM as a request to stop, once armed: until then they end the run at once (with
// the devices put back), as every other signal does.

#include "platform/stop_request.h"

namespace scanpipe::host {

class HostStopRequest : public platform::StopRequest {
 public:
  void Arm() override;
  bool Requested() override;
};

}  // namespace scanpipe::host
