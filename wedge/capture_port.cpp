/*
 * Opens the capture's port and, with reconnect set, turns an absent or vanished device into a
 * wait. Both public entries end in OpenWaiting, which loops until the open succeeds, a stop is
 * asked for or an error it does not handle leaves it. The run time's error fields decide which
 * errors are handled, so they are cleared after each handled one.
 */
#include "wedge/capture_port.h"

#include "core/diagnose.h"
#include "core/error_numbers.h"
#include "core/raise_error.h"
#include "core/run_time.h"
#include "output/close_file.h"
#include "output/open_file.h"
#include "wedge/call_sites.h"

namespace scanpipe {

namespace {

constexpr std::int16_t kRecordLength = 128;

// An error the program has dealt with no longer stands to be reported.
void ClearError(RunTime& runTime) {
  runTime.errors.errorNumber = 0;
  runTime.errors.errorOffset = 0;
  runTime.errors.raisedError = 0;
}

}  // namespace

// The name's last character gives the port number: "COM3" yields '3' - '0' = 3. The name must not
// be empty.
CapturePort::CapturePort(const Text& portName, const CaptureSettings& settings, std::uint16_t fileNumber)
    : portName_(portName), settings_(settings), fileNumber_(fileNumber), port_(portName.back() - '0') {}

bool CapturePort::Open(RunTime& runTime) { return OpenWaiting(runTime, false); }

bool CapturePort::TakeBack(RunTime& runTime) {
  const bool gone = settings_.reconnect && runTime.errors.errorNumber == error_number::kDeviceIoError &&
                    runTime.pc.serialDevices.Gone(port_);
  // Passes on the exception the caller's catch block is handling, so TakeBack may only be called
  // from inside such a block.
  if (!gone) throw;
  ClearError(runTime);
  Diagnose(runTime, Name() + " went away: waiting for it to come back");
  {
    // Frees the file number, because OpenWaiting opens the port under the same one.
    CallSite site(runTime, call_site::kCaptureClosePort);
    CloseFile(runTime, fileNumber_);
  }
  return OpenWaiting(runTime, true);
}

bool CapturePort::OpenWaiting(RunTime& runTime, bool away) {
  bool waited = false;
  for (;;) {
    try {
      Text openName;
      {
        CallSite site(runTime, call_site::kCapturePortOpenName);
        openName = Concatenate(runTime, portName_, TextOf(":" + settings_.portOptions));
      }
      CallSite site(runTime, call_site::kCaptureOpenPort);
      OpenFile(runTime, fileNumber_, std::move(openName), open_mode::kRandom, kRecordLength);
      if (away) Diagnose(runTime, Name() + " is back");
      if (!away && waited) Diagnose(runTime, Name() + " is there");
      return true;
    } catch (const RaisedError&) {
      if (!settings_.reconnect || runTime.errors.errorNumber != error_number::kDeviceUnavailable) throw;
      ClearError(runTime);
    }
    if (!away && !waited) Diagnose(runTime, Name() + " is not there: waiting for it");
    waited = true;
    if (StopAskedFor(runTime)) return false;
    // Raised outside the try block, so it ends the loop instead of being caught as one more absent
    // device.
    if (!runTime.pc.serialDevices.WaitForDevice(port_)) RaiseError(runTime, error_number::kDeviceUnavailable);
    // Checked again so that a stop arriving during the wait is not followed by another open.
    if (StopAskedFor(runTime)) return false;
  }
}

bool CapturePort::StopAskedFor(RunTime& runTime) const {
  return runTime.pc.stopRequest != nullptr && runTime.pc.stopRequest->Requested();
}

}  // namespace scanpipe
