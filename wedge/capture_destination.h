#pragma once
// The capture's destination over a long run: opened before the first field and kept as it was
// until the first record, each record written whole and made durable, and a file that was
// removed meanwhile made again by its name rather than written into nowhere.

#include <cstdint>

#include "core/text.h"
#include "wedge/capture_program.h"

namespace scanpipe {

struct RunTime;

class CaptureDestination {
 public:
  CaptureDestination(const Text& name, const CaptureSettings& settings, std::uint16_t fileNumber)
      : name_(name), settings_(settings), fileNumber_(fileNumber) {}

  void Open(RunTime& runTime);
  // The record, durable before this returns; the first one empties the file (unless appending).
  void Write(RunTime& runTime, const Text& record);
  void Close(RunTime& runTime);

 private:
  void StartAppending(RunTime& runTime);
  void WriteDurably(RunTime& runTime, const Text& record);

  const Text& name_;
  const CaptureSettings& settings_;
  std::uint16_t fileNumber_;
  bool started_ = false;  // a record was written
};

}  // namespace scanpipe
