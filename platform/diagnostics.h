#pragma once
// Lines for whoever looks after a run that goes on by itself (a capture): what it dropped and
// why. DOS had no such channel; a host writes them to standard error, one line each.

#include <string_view>

namespace scanpipe::platform {

class Diagnostics {
 public:
  virtual ~Diagnostics() = default;
  // One line, without its end.
  virtual void Say(std::string_view line) = 0;
};

}  // namespace scanpipe::platform
