// Processor time during a wait for a field: a run whose device sends at once against one whose
// device stays quiet for the wait first; the difference is what the wait itself cost.

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/compare/figures.h"
#include "bench/compare/statistics.h"
#include "bench/compare/transfer.h"

namespace bench {

namespace {

constexpr double kTargetMs = 0.5;
constexpr int kQuickRuns = 3;

struct WaitCost {
  double cpuMs = 0;
  long wakeUps = 0;  // voluntary context switches during the wait
  bool ran = true;
};

// `waitedRuns` runs with the wait, since one run's figure moves with the machine's load.
WaitCost MeasureWait(const Setting& setting, Reader reader, std::chrono::seconds wait, int waitedRuns) {
  const std::string sent = "1234\r\n";
  std::vector<double> quickCpu, quickSwitches;
  WaitCost cost;
  for (int run = 0; run < kQuickRuns; ++run) {
    const TransferResult quick = RunTransfer(setting, {reader, setting.folders.tmpfs, sent});
    cost.ran = cost.ran && quick.ran;
    quickCpu.push_back(quick.cpuMs);
    quickSwitches.push_back(static_cast<double>(quick.voluntarySwitches));
  }
  std::vector<double> waitedCpu, waitedSwitches;
  for (int run = 0; run < waitedRuns; ++run) {
    const TransferResult waited = RunTransfer(
        setting, {reader, setting.folders.tmpfs, sent, std::chrono::duration_cast<std::chrono::milliseconds>(wait)});
    cost.ran = cost.ran && waited.ran;
    waitedCpu.push_back(waited.cpuMs);
    waitedSwitches.push_back(static_cast<double>(waited.voluntarySwitches));
  }
  // A wait that costs nothing can come out below the quick runs' median: 0 is what it cost.
  cost.cpuMs = std::max(0.0, SpreadOf(waitedCpu).median - SpreadOf(quickCpu).median);
  cost.wakeUps = static_cast<long>(SpreadOf(waitedSwitches).median - SpreadOf(quickSwitches).median);
  return cost;
}

}  // namespace

void MeasureWaitCpu(const Setting& setting, Table& table) {
  const std::chrono::seconds wait(setting.runs.waitSeconds);
  const WaitCost scanpipe = MeasureWait(setting, Reader::kScanpipe, wait, setting.runs.waited);
  const WaitCost head = MeasureWait(setting, Reader::kHeadLine, wait, 1);
  const std::string figure = "CPU during a " + std::to_string(wait.count()) + " s wait";
  table.Add({figure + " (median of " + std::to_string(setting.runs.waited) + ")", Ms(scanpipe.cpuMs), Ms(head.cpuMs) + " (head -n 1)", "-", "< 0.5 ms",
             Met(scanpipe.ran && scanpipe.cpuMs < kTargetMs)});
  table.Add({"voluntary context switches during the " + std::to_string(wait.count()) + " s wait",
             std::to_string(scanpipe.wakeUps), std::to_string(head.wakeUps) + " (head -n 1)", "-", "0",
             Met(scanpipe.ran && scanpipe.wakeUps <= 0)});
}

}  // namespace bench
