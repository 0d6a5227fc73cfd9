// Types fields through the Wayland back end, in a process of its own as the program's run would:
// the exit signals caught, the stop signals held but in the waits.
//
//   scanpipe-wayland-typist [--delay MS] FIELD...
//
// Fields are UTF-8, ending with Return. Each one's outcome goes to standard output: "whole", or
// "refused" or "failed" and the cause; "open failed" and the cause when there is no keyboard.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host/keys/key_back_ends.h"
#include "platform/host/process/exit_signals.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/process/stop_signals.h"

using namespace scanpipe::host;

int main(int argc, char** argv) {
  InstallExitSignalHandlers();
  StopSignalHold hold;
  KeyTypingSettings settings;
  settings.plan.charset = KeyCharset::kUtf8;
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "--delay") {
    settings.delayAfterKey = std::chrono::milliseconds(std::atoi(argv[2]));
    first = 3;
  }
  bool offered = false;
  auto keys = OpenWaylandKeys(settings, offered);
  if (!keys) {
    std::printf("open failed (offered %s): %s\n", offered ? "yes" : "no", FailureCause().value_or("").c_str());
    return 1;
  }
  std::fflush(stdout);
  for (int at = first; at < argc; ++at) {
    switch (keys->TypeField(argv[at])) {
      case KeyBackEnd::Typed::kWhole:
        std::printf("whole\n");
        break;
      case KeyBackEnd::Typed::kRefused:
        std::printf("refused: %s\n", FailureCause().value_or("").c_str());
        break;
      case KeyBackEnd::Typed::kFailed:
        std::printf("failed: %s\n", FailureCause().value_or("").c_str());
        break;
      case KeyBackEnd::Typed::kStopped:
        std::printf("stopped after %zu\n", keys->stoppedAt().typed);
        break;
    }
    std::fflush(stdout);
  }
  return 0;
}
