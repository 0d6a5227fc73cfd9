// scanpipe-scanner: a stand-in for a barcode scanner. It opens its end of a serial line (a new
// pseudo-terminal, or a device at one end of a cable), waits for the program at the other end,
// sends a script of fields, pauses and breaks, and waits for that program to close the line.

#include <cstdio>
#include <string>
#include <vector>

#include "tools/scanner/other_side.h"
#include "tools/scanner/scanner_device.h"
#include "tools/scanner/scanner_error.h"
#include "tools/scanner/scanner_options.h"
#include "tools/scanner/script_runner.h"

namespace {

using namespace scanpipe::scanner;

constexpr int kFailed = 1;

void AnnounceDevice(const ScannerOptions& options, const ScannerDevice& device) {
  if (options.printDeviceOnly) {
    std::printf("%s\n", device.path().c_str());
  } else if (device.isPseudoTerminal()) {
    std::printf("SCANPIPE_COM%d=%s\n", options.comNumber, device.path().c_str());
  }
  // Whoever started the tool reads this line while it waits; it must not sit in a buffer.
  std::fflush(stdout);
}

int Run(const ScannerOptions& options) {
  const auto device = options.device ? ScannerDevice::OpenDevice(*options.device, options.format)
                                     : ScannerDevice::MakePseudoTerminal(options.format);
  AnnounceDevice(options, *device);
  OtherSide otherSide(*device);
  if (options.waitOpen.value_or(device->isPseudoTerminal())) {
    if (options.verbose) std::fprintf(stderr, "scanpipe-scanner: waiting for %s to be opened\n", device->path().c_str());
    otherSide.WaitForOpen(options.openTimeout, options.settle);
  }
  const Pacing pacing{options.paced, options.format,
                      options.openTimeout.count() > 0 ? options.openTimeout : Pacing{}.stallLimit};
  RunScript(options.script, *device, otherSide, pacing, options.verbose, stderr);
  otherSide.WaitForClose(options.linger);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const ScannerOptions options = ParseScannerOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::fputs(ScannerHelpText(), stdout);
      return 0;
    }
    return Run(options);
  } catch (const ScannerError& error) {
    std::fprintf(stderr, "scanpipe-scanner: %s\n", error.what());
    return kFailed;
  }
}
