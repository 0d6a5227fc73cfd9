#pragma once
// A pause between keys, for applications that lose keys arriving too fast. The stop signals come
// through while it lasts: a back end pauses only with no key held down.

#include <chrono>

namespace scanpipe::host {

void PauseBetweenKeys(std::chrono::milliseconds delay);

}  // namespace scanpipe::host
