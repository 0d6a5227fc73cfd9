// Latency: from the device writing the field to the file being complete and closed. scanpipe's
// close makes the file durable; head's anchor is given both without and with that sync.

#include <vector>

#include "bench/compare/figures.h"
#include "bench/compare/statistics.h"
#include "bench/compare/transfer.h"

namespace bench {

namespace {

constexpr const char* kField = "4006381333931";  // an EAN-13, as a scanner sends it
constexpr double kTarget = 1.0;

struct Samples {
  std::vector<double> values;
  int broken = 0;  // runs that failed or left a wrong file

  void Take(const TransferResult& result, const std::string& expected, double value) {
    if (result.ran && result.written == expected) {
      values.push_back(value);
    } else {
      ++broken;
    }
  }
};

std::string Cell(const Samples& samples) {
  const Spread spread = SpreadOf(samples.values);
  std::string cell = Ms(spread.median) + " (p90 " + Ms(spread.p90) + ")";
  if (samples.broken > 0) cell.append(" ").append(std::to_string(samples.broken)).append(" failed");
  return cell;
}

void AddRow(Table& table, const std::string& figure, const Samples& scanpipe, const Samples& anchor,
            bool targeted) {
  const double ratio = SpreadOf(scanpipe.values).median / SpreadOf(anchor.values).median;
  const bool whole = scanpipe.broken == 0 && anchor.broken == 0;
  table.Add({figure, Cell(scanpipe), Cell(anchor), Ratio(ratio), targeted ? "<= 1.00" : "(none)",
             targeted ? Met(whole && ratio <= kTarget) : (whole ? "-" : "NO: runs failed")});
}

enum class Targeted { kNone, kSynced, kBoth };

void MeasureOn(const Setting& setting, const std::string& label, const std::string& folder, Targeted targeted,
               Table& table) {
  const std::string sent = std::string(kField) + "\r\n";
  Samples scanpipe, head, headSynced, socat;
  // Interleaved, so that a change in the machine's load falls on every reader alike.
  for (int run = 0; run < setting.runs.latency; ++run) {
    const TransferResult own = RunTransfer(setting, {Reader::kScanpipe, folder, sent});
    scanpipe.Take(own, ExpectedFile(Reader::kScanpipe, kField, sent), own.elapsedMs);
    const TransferResult line = RunTransfer(setting, {Reader::kHeadLine, folder, sent, {}, /*sync=*/true});
    const std::string headFile = ExpectedFile(Reader::kHeadLine, kField, sent);
    head.Take(line, headFile, line.elapsedMs);
    headSynced.Take(line, headFile, line.syncedMs);
    const TransferResult bytes = RunTransfer(setting, {Reader::kSocatBytes, folder, sent});
    socat.Take(bytes, ExpectedFile(Reader::kSocatBytes, kField, sent), bytes.elapsedMs);
  }
  // On disk the anchor that makes its file durable, as scanpipe's close does, is the fair one.
  AddRow(table, "latency " + label + ", vs head -n 1 > f", scanpipe, head, targeted == Targeted::kBoth);
  AddRow(table, "latency " + label + ", vs head -n 1 > f; fsync f", scanpipe, headSynced, targeted != Targeted::kNone);
  AddRow(table, "latency " + label + ", vs socat readbytes", scanpipe, socat, false);
}

}  // namespace

void MeasureLatency(const Setting& setting, Table& table) {
  MeasureOn(setting, "tmpfs", setting.folders.tmpfs, Targeted::kBoth, table);
  MeasureOn(setting, "disk", setting.folders.disk, Targeted::kSynced, table);
}

}  // namespace bench
