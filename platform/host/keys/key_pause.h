#pragma once
// A pause that a stop or a kill may end: between keys, for applications that lose keys arriving
// too fast, and while a new keyboard settles. The stop signals come through while it lasts;
// whatever is held down then is released on the signal's way out.

#include <chrono>

namespace scanpipe::host {

void PauseBetweenKeys(std::chrono::milliseconds delay);

}  // namespace scanpipe::host
