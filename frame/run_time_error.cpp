#include "frame/run_time_error.h"

#include "frame/format_decimal.h"
#include "frame/run_time.h"
#include "frame/screen_writer.h"
#include "output/close_file.h"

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

void EndProgram(RunTime& runTime) {
  CloseAllFiles(runTime);  // a failure here is not reported: the program ends all the same
  ScreenFinish(runTime);
  throw ProgramEnded{};
}

void ReportErrorAndEnd(RunTime& runTime) {
  ErrorState& errors = runTime.errors;
  ScreenFinish(runTime);
  ScreenLoadMode(runTime);
  runTime.screen.textAttribute = 0x07;
  ScreenLineEnd(runTime);
  ScreenWriteText(runTime, TextOf("Error"));
  ScreenWriteText(runTime, FormatSignedDecimal(errors.errorNumber));
  if (errors.errorNumber < 256 && (errors.errorSegmentIndex != 0 || errors.errorOffset != 0)) {
    ScreenWriteText(runTime, TextOf(" at pgm-ctr:"));
    const std::int32_t location =
        static_cast<std::int32_t>(errors.errorSegmentIndex) * 65536 + errors.errorOffset;
    ScreenWriteText(runTime, FormatSignedDecimal(location));
  }
  // A failed run says so to whoever started it, by the error's own number.
  errors.exitCode = errors.errorNumber;
  EndProgram(runTime);
}

}  // namespace scanpipe
