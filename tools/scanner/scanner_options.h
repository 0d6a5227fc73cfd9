#pragma once
// The scanner simulator's command line: which device, the line it sends at, the script, timing.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tools/scanner/line_format.h"
#include "tools/scanner/script.h"

namespace scanpipe::scanner {

struct ScannerOptions {
  std::optional<std::string> device;  // none: a new pseudo-terminal
  int comNumber = 1;                  // the n of the SCANPIPE_COMn line printed first
  bool printDeviceOnly = false;
  LineFormat format{};
  Script script{};
  bool paced = false;
  std::optional<bool> waitOpen;       // none: on for a pseudo-terminal, off for a device
  std::chrono::milliseconds openTimeout{30'000};  // 0: no time-out
  std::chrono::milliseconds settle{100};
  std::chrono::milliseconds linger{5'000};
  bool verbose = false;
  bool help = false;
};

// Reads the arguments after the program name; raises ScannerError for anything it cannot take.
ScannerOptions ParseScannerOptions(const std::vector<std::string>& arguments);

// "0D 0A", "0d0a", "1a:20": two hex digits a byte, blanks, colons and commas between bytes.
std::string ParseHexBytes(const std::string& text);

const char* ScannerHelpText();

}  // namespace scanpipe::scanner
