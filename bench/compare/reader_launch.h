#pragma once
// Starting one reader on a serial device (a pseudo-terminal here), with the line set as a user of
// that reader would set it, optionally under the memory probe.

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "bench/compare/setting.h"
#include "bench/compare/transfer.h"

namespace bench {

struct ReaderLine {
  std::string device;
  std::string folder;  // where FIELD.TXT is written
  std::size_t bytes = 0;  // what head -c and socat are told to take
  std::string speed = "9600";
  bool probe = false;
};

class LaunchedReader {
 public:
  LaunchedReader(const Setting& setting, Reader reader, const ReaderLine& line);
  ~LaunchedReader();
  LaunchedReader(const LaunchedReader&) = delete;
  LaunchedReader& operator=(const LaunchedReader&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The reader's own process: the probe's child under the probe, else the one started.
  pid_t ReaderPid() const;
  // The shell's `> FIELD.TXT`, opened before head runs; -1 for readers that open their own.
  int output() const { return output_; }
  // The probe's report of the reader's peak, in KiB; 0 without the probe.
  long ReadPeakKib();

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int report_ = -1;
};

}  // namespace bench
