#pragma once
// A pause that a stop or a kill may end: between keys, for applications that lose keys arriving
// too fast, and while a new keyboard settles. The stop signals come through while it lasts;
// whatever is held down then is released on the signal's way out, and a stop (SIGINT, SIGTERM
// in a capture) ends it early.

#include <chrono>

namespace scanpipe::host {

void PauseBetweenKeys(std::chrono::milliseconds delay);

// A field's typing watched for a stop (SIGINT, SIGTERM in a capture): the rest of the field is
// left out once one came. One asked for before the field began does not cut it.
class TypingStop {
 public:
  TypingStop();
  // True when a stop came since this began. Called between keys, where a signal's handler may
  // write its releases: the stop signals waiting are let in here, even at full speed.
  bool Came() const;

 private:
  bool before_;
};

}  // namespace scanpipe::host
