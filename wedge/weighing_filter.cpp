#include "wedge/weighing_filter.h"

namespace scanpipe {

bool WeighingFilter::Keep(const Text& answer) {
  if (last_ && *last_ == answer) {
    if (agreeing_ < stable_) ++agreeing_;  // enough to tell; a count without end is not needed
  } else {
    last_ = answer;
    agreeing_ = 1;
  }
  if (agreeing_ < stable_) return false;
  if (changed_ && kept_ && *kept_ == answer) return false;
  kept_ = answer;
  return true;
}

}  // namespace scanpipe
