// The longest field, 32,750 bytes and its CR: once as fast as the pseudo-terminal takes it and
// once at 115200 baud through the scanner simulator's pacing, where the line itself needs
// 32,751 x 10 bits / 115200. No byte may be lost at either rate.

#include <vector>

#include "bench/compare/figures.h"
#include "bench/compare/paced_transfer.h"
#include "bench/compare/statistics.h"
#include "bench/compare/transfer.h"

namespace bench {

namespace {

constexpr std::size_t kLongestField = 32'750;
constexpr double kPacedSpeed = 115'200;
constexpr double kBitsPerCharacter = 10;  // start, 8 data, stop
constexpr double kFullSpeedTarget = 2.0;

// The scanner simulator's --burst field: 0123456789 over and over.
std::string BurstDigits(std::size_t count) {
  // The paced runs check the file against this text too, so it must match what the simulator
  // sends, byte for byte.
  std::string digits;
  for (std::size_t i = 0; i < count; ++i) digits.push_back(static_cast<char>('0' + i % 10));
  return digits;
}

struct Outcome {
  std::vector<double> elapsedMs;
  int runs = 0;
  int whole = 0;  // runs that ended well with every byte in the file
};

// The time is kept even when the run failed or lost bytes, so the median covers all runs and only
// `whole` tells that something went wrong.
void Count(Outcome& outcome, const TransferResult& result, const std::string& expected) {
  ++outcome.runs;
  if (result.ran && result.written == expected) ++outcome.whole;
  outcome.elapsedMs.push_back(result.elapsedMs);
}

std::string Cell(const Outcome& outcome) {
  return Ms(SpreadOf(outcome.elapsedMs).median) + " (" + std::to_string(outcome.whole) + "/" +
         std::to_string(outcome.runs) + " whole)";
}

// `ratioTarget` 0: only whole counts.
void AddRows(Table& table, const std::string& figure, const Outcome& scanpipe, const Outcome& anchor,
             const std::string& anchorName, double lineMinimumMs, double ratioTarget) {
  // Medians, so one slow run does not move the ratio; own / other below 1 means scanpipe was the
  // faster.
  const double own = SpreadOf(scanpipe.elapsedMs).median;
  const double other = SpreadOf(anchor.elapsedMs).median;
  // Only scanpipe's losses count against the row. An anchor that drops bytes shows it in its own
  // cell, such as "4/5 whole".
  const bool lossless = scanpipe.whole == scanpipe.runs;
  const std::string target = ratioTarget > 0 ? "whole, <= " + Ratio(ratioTarget) : "no byte lost";
  // With a ratioTarget of 0 the second condition holds at once, and the verdict rests on
  // `lossless` alone.
  table.Add({figure + ", vs " + anchorName, Cell(scanpipe), Cell(anchor), Ratio(own / other), target,
             Met(lossless && (ratioTarget <= 0 || own / other <= ratioTarget))});
  // How many times the line's bare sending time each reader took. At full speed the
  // pseudo-terminal is not held to that pace, so the value can fall below 1.
  table.Add({figure + ": elapsed / line minimum " + Ms(lineMinimumMs), Ratio(own / lineMinimumMs),
             Ratio(other / lineMinimumMs), "-", "(none)", "-"});
}

}  // namespace

void MeasureLongField(const Setting& setting, Table& table) {
  const std::string field = BurstDigits(kLongestField);
  const std::string sent = field + "\r";
  // 32,751 characters x 10 bits / 115200 x 1000 is about 2,843 ms.
  const double lineMinimumMs = static_cast<double>(sent.size()) * kBitsPerCharacter / kPacedSpeed * 1000;
  const std::string folder = setting.folders.tmpfs;

  Outcome scanpipe, head, socat;
  // The readers take turns within each run, so a change in the machine's load falls on all three.
  for (int run = 0; run < setting.runs.longField; ++run) {
    Count(scanpipe, RunTransfer(setting, {Reader::kScanpipe, folder, sent}),
          ExpectedFile(Reader::kScanpipe, field, sent));
    Count(head, RunTransfer(setting, {Reader::kHeadBytes, folder, sent}),
          ExpectedFile(Reader::kHeadBytes, field, sent));
    Count(socat, RunTransfer(setting, {Reader::kSocatBytes, folder, sent}),
          ExpectedFile(Reader::kSocatBytes, field, sent));
  }
  AddRows(table, "32,750 B field, pty full speed", scanpipe, head, "head -c", lineMinimumMs, kFullSpeedTarget);
  const double own = SpreadOf(scanpipe.elapsedMs).median;
  // Added directly, since AddRows would also put in a second line-minimum row for scanpipe.
  table.Add({"32,750 B field, pty full speed, vs socat readbytes", Cell(scanpipe), Cell(socat),
             Ratio(own / SpreadOf(socat.elapsedMs).median), "no byte lost", Met(scanpipe.whole == scanpipe.runs)});

  Outcome pacedScanpipe, pacedHead;
  // The paced sender gets a length instead of the text; the expected file is still built from
  // `field` and `sent`, so both must describe the same bytes.
  for (int run = 0; run < setting.runs.paced; ++run) {
    Count(pacedScanpipe, RunPacedTransfer(setting, Reader::kScanpipe, folder, kLongestField),
          ExpectedFile(Reader::kScanpipe, field, sent));
    Count(pacedHead, RunPacedTransfer(setting, Reader::kHeadBytes, folder, kLongestField),
          ExpectedFile(Reader::kHeadBytes, field, sent));
  }
  // The pacing puts the same floor of about 2,843 ms under both readers; the 0 sets no limit on
  // the ratio, so only lost bytes fail this row.
  AddRows(table, "32,750 B field, 115200 paced", pacedScanpipe, pacedHead, "head -c", lineMinimumMs, 0);
}

}  // namespace bench
