#include "frame/end_program.h"

#include "core/format_decimal.h"
#include "core/run_time.h"
#include "output/close_file.h"
#include "screen/screen_writer.h"

namespace scanpipe {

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
