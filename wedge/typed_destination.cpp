#include "wedge/typed_destination.h"

#include <algorithm>
#include <string>

#include "core/diagnose.h"
#include "core/raise_error.h"
#include "core/run_time.h"
#include "output/device_name_table.h"
#include "platform/keystrokes.h"

namespace scanpipe {

namespace {

constexpr std::size_t kKeyboardEntry = 1;  // "KYBD:", device kind 02h

}  // namespace

bool TypesKeys(const RunTime& runTime, const Text& destination) {
  if (runTime.pc.keystrokes == nullptr || destination.size() < kDeviceNameLength) return false;
  // A device is named by its first five characters, as the open looks it up.
  const std::string_view keyboard = deviceNameTable.substr(kKeyboardEntry * kDeviceNameLength, kDeviceNameLength);
  return std::equal(keyboard.begin(), keyboard.end(), destination.begin(),
                    [](char expected, std::uint8_t byte) { return static_cast<std::uint8_t>(expected) == byte; });
}

TypedDestination::TypedDestination(RunTime& runTime, std::uint16_t site) : runTime_(runTime) {
  CallSite call(runTime, site);
  if (const std::uint8_t error = runTime.pc.keystrokes->Open(); error != 0) RaiseError(runTime, error);
}

TypedDestination::~TypedDestination() { runTime_.pc.keystrokes->Close(); }

void TypedDestination::Type(const Text& field, std::uint16_t site) {
  CallSite call(runTime_, site);
  if (const std::uint8_t error = runTime_.pc.keystrokes->TypeField(field); error != 0) RaiseError(runTime_, error);
}

bool TypedDestination::TypeUnlessRefused(const Text& field, std::uint16_t site) {
  CallSite call(runTime_, site);
  const std::uint8_t error = runTime_.pc.keystrokes->TypeField(field);
  if (error == platform::keystroke_error::kUntypable) {
    // The line is the field's record for whoever looks after the run: its bytes as they came.
    std::string line = "a field was not typed, \"";
    line.append(field.begin(), field.end()).append("\"");
    if (const std::string cause = runTime_.pc.keystrokes->RefusalCause(); !cause.empty()) line.append(": ").append(cause);
    Diagnose(runTime_, line);
    return false;
  }
  if (error != 0) RaiseError(runTime_, error);
  return true;
}

}  // namespace scanpipe
