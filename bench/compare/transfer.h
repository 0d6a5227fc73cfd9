#pragma once
// One transfer by one reader: a pseudo-terminal stands in for the device, the bench sends the
// bytes once the reader is waiting, and times the reader's end and the file it left.

#include <chrono>
#include <string>

#include "bench/compare/setting.h"

namespace bench {

// scanpipe and what a user would run instead: `stty` on the line, then `head` or `socat`.
enum class Reader {
  kScanpipe,    // scanpipe COM1,FIELD.TXT
  kHeadLine,    // stty raw -echo; head -n 1 > FIELD.TXT
  kHeadBytes,   // stty raw -echo; head -c N > FIELD.TXT, N the bytes sent
  kSocatBytes,  // socat -u OPEN:line,rawer,readbytes=N CREATE:FIELD.TXT
};

struct TransferRun {
  Reader reader = Reader::kScanpipe;
  std::string folder;
  std::string sent;                               // the device's bytes
  std::chrono::milliseconds waitBeforeSending{0};  // the device is quiet this long first
  bool sync = false;   // fsync the file once the reader has ended, as `sync FILE` would
  bool probe = false;  // run under the memory probe, for a true peak
};

struct TransferResult {
  bool ran = false;        // the reader was ready in time and ended with status 0
  double elapsedMs = 0;    // from the device's write to the reader's end
  double syncedMs = 0;     // the same to the end of the fsync (with `sync`)
  double cpuMs = 0;        // user and system time of the reader
  long voluntarySwitches = 0;
  long peakKib = 0;        // only with `probe`
  std::string written;     // what the file holds afterwards
};

TransferResult RunTransfer(const Setting& setting, const TransferRun& run);

// The file a reader should leave from a field and its CR: scanpipe ends the line with CR LF.
std::string ExpectedFile(Reader reader, const std::string& field, const std::string& sent);

std::string ReaderCommand(Reader reader);

// The file every reader writes; scanpipe upper-cases its command, so it is upper case.
inline constexpr const char* kFieldFile = "FIELD.TXT";

}  // namespace bench
