// Start-up: a whole run that shows scanpipe's usage screen against `head --version`, both with
// their output in the same place: nowhere (no terminal at all, /dev/null), or a pseudo-terminal
// that is their controlling terminal.

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "bench/compare/child.h"
#include "bench/compare/figures.h"
#include "bench/compare/statistics.h"
#include "tests/host/support/pseudo_terminal.h"

namespace bench {

namespace {

using scanpipe::testing::PseudoTerminal;

constexpr double kTarget = 1.2;

// A failed run adds to the count and leaves no time behind, so it cannot pull the median.
struct Timed {
  std::vector<double> ms;
  int failed = 0;
};

void RunOnce(const std::vector<std::string>& argv, bool onTerminal, Timed& timed) {
  ChildSetup setup;
  setup.argv = argv;
  PseudoTerminal terminal(PseudoTerminal::Settings::kAsMade);
  int screen = -1;
  if (onTerminal) {
    // O_NOCTTY keeps the bench itself from taking this as its controlling terminal; the child is
    // the one meant to get it.
    screen = ::open(terminal.slaveName().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    setup.input = setup.output = setup.errors = setup.controllingTerminal = screen;
  }
  // Started after the pseudo-terminal is made and opened, so the figure holds the child's launch
  // and run but not that setup.
  const Clock::time_point start = Clock::now();
  const Finished finished = WaitChild(StartChild(setup));
  if (screen >= 0) ::close(screen);
  terminal.Discard();
  if (EndedWith(finished, 0)) {
    timed.ms.push_back(Milliseconds(finished.at - start));
  } else {
    ++timed.failed;
  }
}

std::string Cell(const Timed& timed) {
  const Spread spread = SpreadOf(timed.ms);
  std::string cell = Ms(spread.median) + " (p90 " + Ms(spread.p90) + ")";
  if (timed.failed > 0) cell.append(" ").append(std::to_string(timed.failed)).append(" failed");
  return cell;
}

void MeasureTo(const Setting& setting, bool onTerminal, const std::string& label, Table& table) {
  Timed scanpipe, head;
  // The two commands take turns, so a change in the machine's load falls on both.
  for (int run = 0; run < setting.runs.startUp; ++run) {
    RunOnce({setting.programs.scanpipe}, onTerminal, scanpipe);
    RunOnce({setting.programs.head, "--version"}, onTerminal, head);
  }
  // Medians of 1.1 ms and 1.0 ms give 1.1, within the target; 1.3 ms against 1.0 ms is over it.
  const double ratio = SpreadOf(scanpipe.ms).median / SpreadOf(head.ms).median;
  // A single failed scanpipe run misses the target, whatever the ratio.
  table.Add({"start-up, " + label + ", vs head --version", Cell(scanpipe), Cell(head), Ratio(ratio), "<= 1.20",
             Met(scanpipe.failed == 0 && ratio <= kTarget)});
}

}  // namespace

void MeasureStartUp(const Setting& setting, Table& table) {
  MeasureTo(setting, false, "no terminal, /dev/null", table);
  MeasureTo(setting, true, "pty as terminal", table);
}

}  // namespace bench
