#pragma once
// The one way DOS file requests are made: a failure or a critical error during the request
// becomes a run-time error number, which is also left in raisedError for CloseFile.

#include <array>
#include <cstdint>
#include <utility>

#include "core/raise_error.h"
#include "core/run_time.h"
#include "platform/dos.h"

namespace scanpipe {

// Run-time error numbers for DOS error codes 00h to 1Fh. Rows 13h to 1Fh double as the map of
// the critical-error codes 00h to 0Ch.
extern const std::array<std::uint8_t, 32> dosErrorTable;

// What a request gave: its value, or the run-time error number (0 = success).
template <typename T>
struct DosCall {
  T value{};
  std::uint8_t error = 0;
  [[nodiscard]] bool ok() const { return error == 0; }
};

// The run-time error for a request that DOS reported as `failed` with `code`, after it ran with
// criticalErrorSlot cleared; 0 when it succeeded. Leaves a failure's number in raisedError.
std::uint8_t ErrorOfDosRequest(RunTime& runTime, bool failed, std::uint16_t code);

// `request` takes platform::Dos& and gives a platform::DosResult.
template <typename Request>
auto CallDos(RunTime& runTime, Request&& request) {
  runTime.errors.criticalErrorSlot = 0;
  const auto result = std::forward<Request>(request)(runTime.pc.dos);
  using Value = decltype(result.value());
  const std::uint8_t error = ErrorOfDosRequest(runTime, !result.ok(), result.ok() ? 0 : result.error());
  return DosCall<Value>{result.value(), error};
}

// CallDos for a request whose failure ends the operation at once.
template <typename Request>
auto CallDosOrRaise(RunTime& runTime, Request&& request) {
  const auto call = CallDos(runTime, std::forward<Request>(request));
  if (!call.ok()) RaiseError(runTime, call.error);
  return call.value;
}

}  // namespace scanpipe
