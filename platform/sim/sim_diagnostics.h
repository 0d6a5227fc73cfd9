#pragma once
// The simulated PC's diagnostic lines, kept for the test to read.

#include <string>
#include <string_view>
#include <vector>

#include "platform/diagnostics.h"

namespace scanpipe::sim {

class SimDiagnostics : public platform::Diagnostics {
 public:
  void Say(std::string_view line) override { lines_.emplace_back(line); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

}  // namespace scanpipe::sim
