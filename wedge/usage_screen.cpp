/*
 * Prints the usage lines and ends the program, giving each run-time call its own location number.
 */
#include "wedge/usage_screen.h"

#include "core/raise_error.h"
#include "core/run_time.h"
#include "frame/end_program.h"
#include "screen/screen_writer.h"
#include "wedge/call_sites.h"

namespace scanpipe {

void ShowUsage(RunTime& runTime) {
  std::uint16_t offset = 0;
  for (const std::string_view line : kUsageLines) {
    {
      // The offset grows by 10h a line: the third line prints at 0140h + 20h = 0160h and ends at
      // 0165h.
      CallSite site(runTime, static_cast<std::uint16_t>(call_site::kUsagePrint + offset));
      ScreenPrintItem(runTime, TextOf(line));
    }
    CallSite site(runTime, static_cast<std::uint16_t>(call_site::kUsageLineEnd + offset));
    ScreenLineEnd(runTime);
    offset = static_cast<std::uint16_t>(offset + call_site::kUsageLineStride);
  }
  CallSite site(runTime, call_site::kUsageEnd);
  EndProgram(runTime);
}

}  // namespace scanpipe
