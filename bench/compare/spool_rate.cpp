// Appends to the publishing spool, each synced before the next, on the disk and on tmpfs, beside
// the least a synced append costs: the same records written to one plain file with an fdatasync
// each. The spool pays besides for its segment rolls (a new file, the folder synced) and, with
// every entry retired as it is appended, for its compaction.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/compare/figures.h"
#include "bench/compare/setting.h"
#include "bench/compare/statistics.h"
#include "bench/compare/table.h"
#include "platform/host/spool/spool.h"
#include "platform/host/spool/spool_record.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kTarget = 0.80;  // the spool at least this share of the plain file's rate
constexpr const char* kField = "4006381333931";
constexpr int kRuns = 5;

double PerSecond(int count, Clock::duration elapsed) {
  return count / std::chrono::duration<double>(elapsed).count();
}

// Appends/s into a fresh spool under `parent`; 0 when one was refused.
double SpoolRate(const std::string& parent, int appends, bool retire) {
  const std::string folder = parent + "/spool-rate";
  std::filesystem::remove_all(folder);
  scanpipe::host::SpoolOpen open = scanpipe::host::Spool::Open(folder);
  if (!open.spool) {
    std::fprintf(stderr, "scanpipe_bench: %s\n", open.cause.c_str());
    return 0;
  }
  const Clock::time_point start = Clock::now();
  for (int n = 0; n < appends; ++n) {
    const scanpipe::host::SpoolAppend appended = open.spool->Append({2026, 12, 24, 10, 15, 3, n % 1000, 60}, kField);
    if (!appended) return 0;
    if (retire && open.spool->Retire(appended.seq) != 0) return 0;
  }
  const double rate = PerSecond(appends, Clock::now() - start);
  open.spool.reset();
  std::filesystem::remove_all(folder);
  return rate;
}

double PlainFileRate(const std::string& parent, int appends) {
  const std::string path = parent + "/plain-rate";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  const std::string record = scanpipe::host::EncodeSpoolRecord({1, {}, kField});
  off_t at = 0;
  const Clock::time_point start = Clock::now();
  for (int n = 0; n < appends; ++n) {
    if (::pwrite(fd, record.data(), record.size(), at) != static_cast<ssize_t>(record.size()) ||
        ::fdatasync(fd) != 0) {
      ::close(fd);
      return 0;
    }
    at += static_cast<off_t>(record.size());
  }
  const double rate = PerSecond(appends, Clock::now() - start);
  ::close(fd);
  ::unlink(path.c_str());
  return rate;
}

std::string Rate(double perSecond) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f /s", perSecond);
  return text;
}

// Interleaved, so that what else the machine does falls on both alike; medians of kRuns.
void MeasureOn(const Setting& setting, const std::string& label, const std::string& parent, bool targeted,
               Table& table) {
  const int appends = setting.runs.spoolAppends;
  std::vector<double> plain, kept, retired;
  for (int run = 0; run < kRuns; ++run) {
    plain.push_back(PlainFileRate(parent, appends));
    kept.push_back(SpoolRate(parent, appends, false));
    retired.push_back(SpoolRate(parent, appends, true));
  }
  const double anchor = SpreadOf(plain).median;
  for (const bool retire : {false, true}) {
    const double spool = SpreadOf(retire ? retired : kept).median;
    const double ratio = anchor > 0 ? spool / anchor : 0;
    table.Add({std::string("spool appends (fsync each), ").append(label).append(retire ? ", each retired" : "")
                   .append(", vs pwrite+fdatasync"),
               Rate(spool), Rate(anchor), Ratio(ratio), targeted ? ">= 0.80" : "(none)",
               targeted ? Met(spool > 0 && ratio >= kTarget) : "-"});
  }
}

}  // namespace

void MeasureSpoolRate(const Setting& setting, Table& table) {
  // On tmpfs a sync costs nothing and the figure is the spool's own work, a microsecond or two.
  MeasureOn(setting, "tmpfs", setting.folders.tmpfs, false, table);
  MeasureOn(setting, "disk", setting.folders.disk, true, table);
}

}  // namespace bench
