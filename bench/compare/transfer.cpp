#include "bench/compare/transfer.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "bench/compare/child.h"
#include "bench/compare/reader_launch.h"
#include "tests/host/support/pseudo_terminal.h"

namespace bench {

namespace {

using scanpipe::testing::PseudoTerminal;

constexpr std::chrono::milliseconds kReadyLimit{5000};
// After a reader shows it is waiting, a moment more so that every thread of it is asleep.
constexpr std::chrono::milliseconds kSettle{20};

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

bool WaitUntilReady(Reader reader, const LaunchedReader& launched, const PseudoTerminal& line) {
  // scanpipe has claimed the line, dropped what was queued and set it once it reads 9600 baud;
  // the others are ready once blocked on the line.
  const bool ready = reader == Reader::kScanpipe ? line.WaitForSpeed(B9600, kReadyLimit)
                                                 : WaitUntilReading(launched.ReaderPid(), kReadyLimit);
  std::this_thread::sleep_for(kSettle);
  return ready;
}

}  // namespace

TransferResult RunTransfer(const Setting& setting, const TransferRun& run) {
  TransferResult result;
  PseudoTerminal line(PseudoTerminal::Settings::kAsMade);
  ReaderLine readerLine{line.slaveName(), run.folder, run.sent.size(), "9600", run.probe};
  LaunchedReader launched(setting, run.reader, readerLine);
  if (!launched.started()) return result;
  const bool ready = WaitUntilReady(run.reader, launched, line);
  std::this_thread::sleep_for(run.waitBeforeSending);
  // A short field leaves the device in one write: its first byte's moment is its last byte's.
  const Clock::time_point sent = Clock::now();
  line.Write(run.sent);
  const Finished finished = WaitChild(launched.pid());
  Clock::time_point synced = finished.at;
  if (run.sync && launched.output() >= 0) {
    ::fsync(launched.output());
    synced = Clock::now();
  }
  line.Discard();
  result.ran = ready && EndedWith(finished, 0);
  result.elapsedMs = Milliseconds(finished.at - sent);
  result.syncedMs = Milliseconds(synced - sent);
  result.cpuMs = CpuMilliseconds(finished.usage);
  result.voluntarySwitches = finished.usage.ru_nvcsw;
  result.peakKib = launched.ReadPeakKib();
  result.written = ReadFile(run.folder + "/" + kFieldFile);
  return result;
}

std::string ExpectedFile(Reader reader, const std::string& field, const std::string& sent) {
  if (reader == Reader::kScanpipe) return field + "\r\n";
  if (reader == Reader::kHeadLine) return sent.substr(0, sent.find('\n') + 1);
  return sent;
}

std::string ReaderCommand(Reader reader) {
  switch (reader) {
    case Reader::kScanpipe: return "scanpipe";
    case Reader::kHeadLine: return "head -n 1";
    case Reader::kHeadBytes: return "head -c";
    case Reader::kSocatBytes: return "socat readbytes";
  }
  return {};
}

}  // namespace bench
