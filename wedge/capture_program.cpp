#include "wedge/capture_program.h"

#include <optional>

#include "core/raise_error.h"
#include "core/run_time.h"
#include "frame/end_program.h"
#include "frame/startup.h"
#include "output/close_file.h"
#include "output/commit_file.h"
#include "output/device_name_table.h"
#include "output/empty_file.h"
#include "output/line_start.h"
#include "output/open_file.h"
#include "serial/serial_port.h"
#include "wedge/call_sites.h"
#include "wedge/command_line.h"
#include "wedge/usage_screen.h"

namespace scanpipe {

namespace {

// The port and the destination are open together, so each has a number of its own.
constexpr std::uint16_t kPortFile = 1;
constexpr std::uint16_t kDestinationFile = 2;
constexpr std::int16_t kRecordLength = 128;

// Only a file can be appended to: the run time's devices refuse the append mode.
bool NamesDevice(const Text& name) {
  if (name.size() < kDeviceNameLength) return false;
  for (std::size_t entry = 0; entry < deviceNameTable.size(); entry += kDeviceNameLength) {
    bool same = true;
    for (std::size_t i = 0; i < kDeviceNameLength && same; ++i) {
      same = static_cast<char>(name[i]) == deviceNameTable[entry + i];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

void CaptureProgram(RunTime& runTime, const CaptureSettings& settings) {
  {
    CallSite site(runTime, call_site::kInitialiseProgram);
    InitialiseProgram(runTime);
  }
  ProgramVariables variables;
  {
    Text tail;
    {
      CallSite site(runTime, call_site::kReadCommandTail);
      tail = ReadCommandTail(runTime);
    }
    CallSite site(runTime, call_site::kUpperCaseText);
    variables.commandText = UpperCaseText(tail);
  }
  if (variables.commandText.empty()) ShowUsage(runTime);
  ParseCommandLine(runTime, variables);

  // Before the port: a destination that cannot be opened fails before any field is taken. A file
  // keeps what it holds until there is a record for it.
  {
    CallSite site(runTime, call_site::kCaptureOpenDestination);
    if (settings.append && !NamesDevice(variables.destinationName)) {
      OpenFile(runTime, kDestinationFile, variables.destinationName, open_mode::kAppend, kRecordLength);
    } else {
      OpenFileEmptiedLater(runTime, kDestinationFile, variables.destinationName, kRecordLength);
    }
  }
  Text portOpenName;
  {
    CallSite site(runTime, call_site::kCapturePortOpenName);
    portOpenName = Concatenate(runTime, variables.portName, TextOf(":" + settings.portOptions));
  }
  {
    CallSite site(runTime, call_site::kCaptureOpenPort);
    OpenFile(runTime, kPortFile, std::move(portOpenName), open_mode::kRandom, kRecordLength);
  }
  const bool untilStopped = settings.count == 0;
  if (untilStopped && runTime.pc.stopRequest != nullptr) runTime.pc.stopRequest->Arm();

  FieldReader reader(settings.reading);
  for (std::uint32_t done = 0; untilStopped || done < settings.count; ++done) {
    std::optional<Text> field;
    {
      CallSite site(runTime, call_site::kCaptureReadField);
      field = reader.Next(runTime, kPortFile);
    }
    if (!field) break;  // the user asked for a stop and the line has gone quiet
    if (done == 0 && !settings.append) {
      CallSite site(runTime, call_site::kCaptureEmptyDestination);
      EmptyFile(runTime, kDestinationFile);
    }
    if (done == 0 && settings.append) {
      // A line an earlier run left without its end (a full disk, a kill) keeps its own line.
      CallSite site(runTime, call_site::kCaptureEndPartLine);
      if (!StandsAtLineStart(runTime, kDestinationFile)) EndLineWith(runTime, kDestinationFile, settings.lineEnd);
    }
    {
      CallSite site(runTime, call_site::kCaptureWriteField);
      WriteLineWith(runTime, kDestinationFile, *field, settings.lineEnd);
    }
    CallSite site(runTime, call_site::kCaptureCommit);
    CommitFile(runTime, kDestinationFile);
  }
  {
    CallSite site(runTime, call_site::kCaptureClosePort);
    CloseFile(runTime, kPortFile);
  }
  {
    CallSite site(runTime, call_site::kCaptureCloseDestination);
    CloseFile(runTime, kDestinationFile);
  }
  CallSite site(runTime, call_site::kCaptureEndProgram);
  EndProgram(runTime);
}

}  // namespace scanpipe
