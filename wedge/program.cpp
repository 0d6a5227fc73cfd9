#include "wedge/program.h"

#include <optional>

#include "core/raise_error.h"
#include "core/run_time.h"
#include "frame/end_program.h"
#include "frame/startup.h"
#include "output/close_file.h"
#include "output/open_file.h"
#include "output/write_line.h"
#include "serial/serial_port.h"
#include "wedge/call_sites.h"
#include "wedge/command_line.h"
#include "wedge/field_rules.h"
#include "wedge/typed_destination.h"
#include "wedge/usage_screen.h"

namespace scanpipe {

namespace {

// 9600 baud, no parity, 8 data bits, 1 stop bit, RTS off, no modem input required.
constexpr std::string_view kPortOptionSuffix = ":9600,n,8,1,rs,cs,ds,cd";
// Port and destination use this number in turn, so the port must be closed before the destination
// is opened.
constexpr std::uint16_t kFileNumber = 1;
constexpr std::int16_t kRecordLength = 128;

}  // namespace

void ScanPipeProgram(RunTime& runTime) { ScanPipeProgramWithRules(runTime, nullptr); }

void ScanPipeProgramWithRules(RunTime& runTime, FieldRules* rules) {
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

  // Typed keys are reached before the port opens: a keyboard that cannot be had fails before
  // anything is scanned, rather than losing the field after it.
  std::optional<TypedDestination> keys;
  if (TypesKeys(runTime, variables.destinationName)) keys.emplace(runTime, call_site::kOpenKeystrokes);

  Text portOpenName;
  {
    CallSite site(runTime, call_site::kPortOpenName);
    portOpenName = Concatenate(runTime, variables.portName, TextOf(kPortOptionSuffix));
  }
  {
    CallSite site(runTime, call_site::kOpenPort);
    OpenFile(runTime, kFileNumber, std::move(portOpenName), open_mode::kRandom, kRecordLength);
  }
  {
    CallSite site(runTime, call_site::kReadField);
    variables.commandText = ReadInputField(runTime, kFileNumber);
  }
  {
    CallSite site(runTime, call_site::kClosePort);
    CloseFile(runTime, kFileNumber);
  }
  if (rules != nullptr && !rules->Apply(variables.commandText)) {
    keys.reset();
    CallSite site(runTime, call_site::kEndProgram);
    EndProgram(runTime);
  }
  if (keys) {
    keys->Type(variables.commandText, call_site::kTypeField);
    keys.reset();
    CallSite site(runTime, call_site::kEndProgram);
    EndProgram(runTime);
  }
  {
    CallSite site(runTime, call_site::kOpenDestination);
    OpenFile(runTime, kFileNumber, variables.destinationName, open_mode::kOutput, kRecordLength);
  }
  {
    CallSite site(runTime, call_site::kWriteField);
    WriteText(runTime, kFileNumber, variables.commandText);
  }
  {
    CallSite site(runTime, call_site::kEndLine);
    EndLine(runTime, kFileNumber);
  }
  {
    CallSite site(runTime, call_site::kCloseDestination);
    CloseFile(runTime, kFileNumber);
  }
  CallSite site(runTime, call_site::kEndProgram);
  EndProgram(runTime);
}

}  // namespace scanpipe
