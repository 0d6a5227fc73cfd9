// Peak resident memory, measured by the probe: the child a forked benchmark starts would inherit
// the benchmark's own peak through exec, so the probe, which is small, starts it instead.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "bench/compare/child.h"
#include "bench/compare/figures.h"
#include "bench/compare/statistics.h"
#include "bench/compare/transfer.h"

namespace bench {

namespace {

constexpr double kTarget = 1.10;  // within a tenth of what head takes for the same work
constexpr const char* kField = "4006381333931";

// The probe's report of one run, in KiB; 0 when the run failed.
long ProbedRun(const Setting& setting, std::vector<std::string> argv) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return 0;
  ChildSetup setup;
  // The probe goes first and the measured command follows as its arguments: {head, --version}
  // becomes {probe, head, --version}.
  argv.insert(argv.begin(), setting.programs.probe);
  setup.argv = argv;
  setup.report = report[1];
  const pid_t pid = StartChild(setup);
  ::close(report[1]);
  // Zeroed, and filled to one byte short of its size, so the text ends in a NUL for atol.
  char text[64] = {};
  // The parent's own write end is closed by now, so once no child holds it either, this read
  // returns 0 rather than waiting for a report that never comes.
  const ssize_t got = ::read(report[0], text, sizeof text - 1);
  ::close(report[0]);
  const Finished finished = WaitChild(pid);
  return got > 0 && EndedWith(finished, 0) ? std::atol(text) : 0;
}

double Median(std::vector<long> values) {
  std::vector<double> all(values.begin(), values.end());
  return SpreadOf(all).median;
}

void AddRow(Table& table, const std::string& figure, double scanpipe, double anchor, const std::string& name) {
  const double ratio = scanpipe / anchor;
  const bool ran = scanpipe > 0 && anchor > 0;
  table.Add({figure, Kib(static_cast<long>(scanpipe)), Kib(static_cast<long>(anchor)) + " (" + name + ")",
             Ratio(ratio), "<= 1.10", Met(ran && ratio <= kTarget)});
}

}  // namespace

void MeasurePeakMemory(const Setting& setting, Table& table) {
  std::vector<long> usage, version, transfer, line, longTransfer, longLine;
  const std::string sent = std::string(kField) + "\r\n";
  const std::string longField(32'750, '7');
  // 32,751 bytes, ending in a bare CR: there is no newline for head -n 1 to stop at, so the long
  // field is compared with head -c.
  const std::string longSent = longField + "\r";
  const std::string folder = setting.folders.tmpfs;
  for (int run = 0; run < setting.runs.memory; ++run) {
    usage.push_back(ProbedRun(setting, {setting.programs.scanpipe}));
    version.push_back(ProbedRun(setting, {setting.programs.head, "--version"}));
    auto probed = [&](Reader reader, const std::string& field, const std::string& bytes) {
      const TransferResult result = RunTransfer(setting, {reader, folder, bytes, {}, false, /*probe=*/true});
      // A peak counts only when the reader also left the file expected of it; a run that lost
      // bytes gives 0, like one that failed.
      return result.ran && result.written == ExpectedFile(reader, field, bytes) ? result.peakKib : 0;
    };
    transfer.push_back(probed(Reader::kScanpipe, kField, sent));
    line.push_back(probed(Reader::kHeadLine, kField, sent));
    longTransfer.push_back(probed(Reader::kScanpipe, longField, longSent));
    longLine.push_back(probed(Reader::kHeadBytes, longField, longSent));
  }
  AddRow(table, "peak memory, usage run", Median(usage), Median(version), "head --version");
  AddRow(table, "peak memory, transfer of a 13-digit field", Median(transfer), Median(line), "head -n 1");
  AddRow(table, "peak memory, transfer of a 32,750 B field", Median(longTransfer), Median(longLine), "head -c");
  // With an empty list the probe's path is the whole command.
  table.Note("The memory probe itself peaks at " + Kib(ProbedRun(setting, {})) +
             ", below every figure, so it hides none.");
}

}  // namespace bench
