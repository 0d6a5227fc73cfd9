/*
 * Forwards the line if diagnostics is set, otherwise drops it silently.
 */
#include "core/diagnose.h"

#include "core/run_time.h"

namespace scanpipe {

void Diagnose(RunTime& runTime, std::string_view line) {
  if (runTime.pc.diagnostics != nullptr) runTime.pc.diagnostics->Say(line);
}

}  // namespace scanpipe
