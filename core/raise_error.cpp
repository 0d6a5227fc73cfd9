#include "core/raise_error.h"

#include "core/run_time.h"

namespace scanpipe {

namespace {
// Numbers from here up are reported without a location.
constexpr std::uint16_t kFirstUnlocatedError = 241;
}  // namespace

CallSite::CallSite(RunTime& runTime, std::uint16_t location)
    : runTime_(runTime), outer_(runTime.errors.callLocation) {
  runTime.errors.callLocation = location;
}

CallSite::~CallSite() { runTime_.errors.callLocation = outer_; }

void RaiseError(RunTime& runTime, std::uint8_t number) {
  ErrorState& errors = runTime.errors;
  errors.raisedError = number;
  errors.errorNumber = number;
  if (number < kFirstUnlocatedError) {
    // The program has one code segment, index 0; its calls carry their own location numbers.
    errors.errorOffset = errors.callLocation;
    errors.errorSegmentIndex = 0;
    errors.raisedError = 0;
  }
  throw RaisedError{};
}

}  // namespace scanpipe
