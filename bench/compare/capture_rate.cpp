// Records a second of a capture (-n) at full pseudo-terminal speed, into a file on the disk and
// on tmpfs, beside `head -n N > file; sync` and socat copying the line into a file. A record is
// durable before the next is awaited, so the disk's commits are what the capture pays for; the
// records that came together share one.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/compare/child.h"
#include "bench/compare/figures.h"
#include "bench/compare/numbered_records.h"
#include "bench/compare/setting.h"
#include "bench/compare/statistics.h"
#include "bench/compare/table.h"
#include "tests/host/support/pseudo_terminal.h"

namespace bench {

using scanpipe::testing::PseudoTerminal;

namespace {

constexpr int kRecords = 20'000;
constexpr double kDiskTarget = 2.0;       // the disk at most this much slower than tmpfs
constexpr auto kLimit = std::chrono::seconds(60);
constexpr int kRuns = 5;

std::uintmax_t SizeOf(const std::string& file) {
  std::error_code ignored;
  const std::uintmax_t size = std::filesystem::file_size(file, ignored);
  return ignored ? 0 : size;
}

// Records a second; 0 when the run did not end well with every record in the file.
double Scanpipe(const Setting& setting, const std::string& folder, const std::string& data) {
  PseudoTerminal line(PseudoTerminal::Settings::kAsMade);
  const std::string file = folder + "/SCAN.TXT";
  std::filesystem::remove(file);
  ChildSetup child;
  child.argv = {setting.programs.scanpipe, "-n", std::to_string(kRecords), "COM1,scan.txt"};
  child.environment = {"SCANPIPE_COM1=" + line.slaveName()};
  child.folder = folder;
  const pid_t run = StartChild(child);
  if (!line.WaitForSpeed(B9600, std::chrono::duration_cast<std::chrono::milliseconds>(kLimit))) return 0;
  const auto start = Clock::now();
  line.Write(data);
  const Finished finished = WaitChild(run);
  const double seconds = Milliseconds(finished.at - start) / 1000;
  return EndedWith(finished, 0) && SizeOf(file) == data.size() ? kRecords / seconds : 0;
}

// head on the line, then sync: the plainest copy that is on disk at the end.
double Head(const Setting& setting, const std::string& folder, const std::string& data) {
  PseudoTerminal line(PseudoTerminal::Settings::kAsMade);
  const std::string file = folder + "/head.txt";
  ChildSetup stty;
  stty.argv = {setting.programs.stty, "-F", line.slaveName(), "raw", "-echo"};
  if (!RunToEnd(stty)) return 0;
  const int output = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int input = ::open(line.slaveName().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  ChildSetup child;
  child.argv = {setting.programs.head, "-n", std::to_string(kRecords)};
  child.input = input;
  child.output = output;
  const pid_t run = StartChild(child);
  ::close(output);
  ::close(input);
  if (!WaitUntilReading(run, kLimit)) return 0;
  const auto start = Clock::now();
  line.Write(data);
  const Finished finished = WaitChild(run);
  ::sync();
  const double seconds = Milliseconds(Clock::now() - start) / 1000;
  return EndedWith(finished, 0) && SizeOf(file) == data.size() ? kRecords / seconds : 0;
}

// socat copying the line into a file, timed until the file holds every byte.
double Socat(const Setting& setting, const std::string& folder, const std::string& data) {
  PseudoTerminal line(PseudoTerminal::Settings::kAsMade);
  const std::string file = folder + "/socat.txt";
  ChildSetup child;
  child.argv = {setting.programs.socat, "-u", "OPEN:" + line.slaveName() + ",raw,echo=0", "OPEN:" + file + ",creat,trunc"};
  const pid_t run = StartChild(child);
  if (!WaitUntilReading(run, kLimit)) return 0;
  const auto start = Clock::now();
  line.Write(data);
  while (SizeOf(file) < data.size() && Clock::now() - start < kLimit) std::this_thread::yield();
  const double seconds = Milliseconds(Clock::now() - start) / 1000;
  ::kill(run, SIGTERM);
  WaitChild(run);
  return SizeOf(file) == data.size() ? kRecords / seconds : 0;
}

std::string Rate(double perSecond) {
  if (perSecond <= 0) return "FAILED";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f records/s", perSecond);
  return text;
}

}  // namespace

void MeasureCaptureRate(const Setting& setting, Table& table) {
  const std::string data = NumberedRecords(0, kRecords - 1, "\r\n");
  // The median of a few runs: one disk commit more or less moves a single run's figure.
  std::vector<double> diskRuns, tmpfsRuns, headRuns, socatRuns;
  for (int run = 0; run < kRuns; ++run) {
    diskRuns.push_back(Scanpipe(setting, setting.folders.disk, data));
    tmpfsRuns.push_back(Scanpipe(setting, setting.folders.tmpfs, data));
    headRuns.push_back(Head(setting, setting.folders.disk, data));
    socatRuns.push_back(Socat(setting, setting.folders.disk, data));
  }
  const double disk = SpreadOf(diskRuns).median;
  const double tmpfs = SpreadOf(tmpfsRuns).median;
  const double head = SpreadOf(headRuns).median;
  const double socat = SpreadOf(socatRuns).median;
  const std::string count = std::to_string(kRecords) + " records";
  table.Add({"capture -n, " + count + ", disk vs tmpfs", Rate(disk), Rate(tmpfs),
             tmpfs > 0 ? Ratio(tmpfs / disk) : "-", "tmpfs / disk <= " + Ratio(kDiskTarget),
             Met(disk > 0 && tmpfs > 0 && tmpfs / disk <= kDiskTarget)});
  table.Add({"capture -n, " + count + ", disk, vs head -n; sync", Rate(disk), Rate(head),
             head > 0 && disk > 0 ? Ratio(head / disk) : "-", "(none)", "-"});
  table.Add({"capture -n, " + count + ", disk, vs socat to a file", Rate(disk), Rate(socat),
             socat > 0 && disk > 0 ? Ratio(socat / disk) : "-", "(none)", "-"});
}

}  // namespace bench
