#pragma once
// The program at the other end of the line: when it has opened the device and set its line, and
// when it has closed it again.

#include <chrono>

#include "tools/scanner/scanner_device.h"

namespace scanpipe::scanner {

class OtherSide {
 public:
  explicit OtherSide(ScannerDevice& device) : device_(device) {}

  // Returns once the other side has the device open and its settings have stayed unchanged for
  // `settle`: a program sets its line and discards stale input right after its open, and bytes
  // sent before that would be lost. Raises ScannerError after `timeout` (0: none), or when the
  // other side closes again first.
  void WaitForOpen(std::chrono::milliseconds timeout, std::chrono::milliseconds settle);

  // Whether the other side, once seen with the device open, has closed it.
  bool HasClosed();

  // Returns once the other side has closed the device or `linger` has passed; drops what it sent.
  void WaitForClose(std::chrono::milliseconds linger);

 private:
  bool Present();

  ScannerDevice& device_;
  bool seenOpen_ = false;
};

}  // namespace scanpipe::scanner
