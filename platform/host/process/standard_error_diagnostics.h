#pragma once
// A capture's diagnostic lines on standard error, each as "scanpipe: " and the line.

#include "platform/diagnostics.h"

namespace scanpipe::host {

class StandardErrorDiagnostics : public platform::Diagnostics {
 public:
  void Say(std::string_view line) override;
};

}  // namespace scanpipe::host
