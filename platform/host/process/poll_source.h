#pragma once
// A connection the program keeps going while it waits in the halt: a display, a broker. It
// raises no interrupt; the halt's one poll watches it beside the serial ports and serves it
// there, so a single thread keeps every connection alive and none holds up the others.

#include <poll.h>

#include <chrono>
#include <optional>

namespace scanpipe::host {

class PollSource {
 public:
  using Clock = std::chrono::steady_clock;
  struct Watch {
    int fd = -1;      // -1: no descriptor to watch now
    short events = 0;  // POLLIN, POLLOUT
    std::optional<Clock::time_point> deadline;  // served once it has passed, ready or not
  };
  virtual ~PollSource() = default;
  virtual Watch WhatToWatch() const = 0;
  // What the poll reported on the descriptor: 0 when only the deadline passed.
  virtual void Serve(short revents) = 0;
};

}  // namespace scanpipe::host
