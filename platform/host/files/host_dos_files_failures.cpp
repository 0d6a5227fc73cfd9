// A system call's failure as DOS reports it: errno mapped to a DOS error, or a critical error put
// to the INT 24h handler, which may ask for the call again.
#include <cerrno>

#include "platform/host/files/dos_failure.h"
#include "platform/host/files/host_dos_files.h"
#include "platform/host/files/host_dos_files_entry.h"

namespace scanpipe::host {

using platform::Done;
using platform::DosResult;
namespace dos_error = platform::dos_error;

namespace {

// DOS's error code for a critical error is this plus the critical-error code.
constexpr std::uint16_t kFirstCriticalDosError = dos_error::kWriteProtected;

// INT 24h answers in AL.
constexpr std::uint8_t kAnswerRetry = 1;
constexpr std::uint8_t kAnswerFail = 3;

}  // namespace

bool HostDosFiles::AskToRetry(std::uint8_t criticalCode) {
  platform::Registers registers;
  registers.di = criticalCode;
  registers.ax = kAnswerFail;  // with no handler installed the request fails
  cpu_.Call(platform::vectors::kCriticalError, registers);
  lastError_ = static_cast<std::uint16_t>(kFirstCriticalDosError + criticalCode);
  return (registers.ax & 0xFF) == kAnswerRetry;
}

HostDosFiles::Outcome HostDosFiles::Attempt(const std::function<long()>& call) {
  for (;;) {
    const long value = call();
    if (value >= 0) return {value, 0, 0};
    const int error = errno;
    if (error == EINTR) continue;
    const DosFailure failure = DosFailureOfErrno(error);
    if (failure.kind == DosFailure::Kind::kCritical) {
      if (AskToRetry(static_cast<std::uint8_t>(failure.code))) continue;
      return {-1, lastError_, error};
    }
    lastError_ = failure.code;
    return {-1, failure.code, error};
  }
}

}  // namespace scanpipe::host
