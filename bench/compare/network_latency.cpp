// Latency over the network: the same field from the device to a closed file, once through a real
// ser2net on loopback (rfc2217://) and once from a local pseudo-terminal, interleaved.

#include <signal.h>

#include <atomic>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/compare/child.h"
#include "bench/compare/figures.h"
#include "bench/compare/reader_launch.h"
#include "bench/compare/statistics.h"
#include "bench/compare/transfer.h"
#include "tests/host/support/pseudo_terminal.h"
#include "tests/host/support/ser2net_server.h"

namespace bench {

namespace {

using scanpipe::testing::PseudoTerminal;
using scanpipe::testing::Ser2netServer;

constexpr const char* kField = "4006381333931";
constexpr std::chrono::milliseconds kReadyLimit{5000};
constexpr std::chrono::milliseconds kSettle{20};  // as for the local runs: every thread asleep

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// One scanpipe run reading COM1 over rfc2217:// from a ser2net of its own that serves a new
// pseudo-terminal; the milliseconds from the device's write to the run's end, or a negative value
// when the run failed or left the wrong file.
double OneNetworkTransfer(const Setting& setting, const std::string& sent, bool charDelay) {
  PseudoTerminal line(PseudoTerminal::Settings::kAsMade);
  scanpipe::testing::WatchInputFlush(line.master());
  // Its character delay (on by default) holds bytes back a few character times to fill packets:
  // the server's own setting, so the figure is given with it and without.
  Ser2netServer server(line.slaveName(), Ser2netServer::Accepter::kRfc2217, {.charDelay = charDelay});
  LaunchedReader launched(setting, Reader::kScanpipe, {server.url(), setting.folders.tmpfs, sent.size()});
  if (!launched.started()) return -1;
  // The client's purge at the end of its open shows on the device as a flush of its input.
  const bool ready = scanpipe::testing::WaitUntilInputFlushed(line.master(), kReadyLimit);
  std::this_thread::sleep_for(kSettle);
  const Clock::time_point start = Clock::now();
  if (ready) line.Write(sent);
  // A run that lost its field would wait for ever: it is stopped and counted as failed.
  std::atomic<bool> ended = false;
  std::thread watchdog([&] {
    for (auto waited = Clock::duration::zero(); !ended && waited < kReadyLimit; waited += kSettle) {
      std::this_thread::sleep_for(kSettle);
    }
    if (!ended) ::kill(launched.pid(), SIGKILL);
  });
  const Finished finished = WaitChild(launched.pid());
  ended = true;
  watchdog.join();
  const bool whole = ready && EndedWith(finished, 0) &&
                     ReadFile(setting.folders.tmpfs + "/" + kFieldFile) == std::string(kField) + "\r\n";
  return whole ? Milliseconds(finished.at - start) : -1;
}

std::string Cell(const std::vector<double>& values, int broken) {
  const Spread spread = SpreadOf(values);
  std::string cell = Ms(spread.median) + " (p90 " + Ms(spread.p90) + ")";
  if (broken > 0) cell.append(" ").append(std::to_string(broken)).append(" failed");
  return cell;
}

}  // namespace

void MeasureNetworkLatency(const Setting& setting, Table& table) {
  const std::string figure = "latency over rfc2217:// (ser2net on loopback";
  if (!Ser2netServer::Available()) {
    table.Add({figure + "), vs a local pty", "not measured: ser2net is not installed", "", "", "(none)", "-"});
    return;
  }
  const std::string sent = std::string(kField) + "\r\n";
  std::vector<double> network, networkNoDelay, local;
  int networkBroken = 0, noDelayBroken = 0, localBroken = 0;
  // Interleaved, so that a change in the machine's load falls on each alike.
  for (int run = 0; run < setting.runs.latency; ++run) {
    const double overNetwork = OneNetworkTransfer(setting, sent, true);
    if (overNetwork >= 0) network.push_back(overNetwork);
    else ++networkBroken;
    const double noDelay = OneNetworkTransfer(setting, sent, false);
    if (noDelay >= 0) networkNoDelay.push_back(noDelay);
    else ++noDelayBroken;
    const TransferResult own = RunTransfer(setting, {Reader::kScanpipe, setting.folders.tmpfs, sent});
    if (own.ran && own.written == ExpectedFile(Reader::kScanpipe, kField, sent)) local.push_back(own.elapsedMs);
    else ++localBroken;
  }
  auto row = [&](const std::string& label, const std::vector<double>& values, int broken) {
    const double ratio = SpreadOf(values).median / SpreadOf(local).median;
    table.Add({figure + label + "), vs a local pty", Cell(values, broken), Cell(local, localBroken), Ratio(ratio),
               "(none)", broken + localBroken == 0 ? "-" : "NO: runs failed"});
  };
  row("", network, networkBroken);
  row(", chardelay off", networkNoDelay, noDelayBroken);
}

}  // namespace bench
