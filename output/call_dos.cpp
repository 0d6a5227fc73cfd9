#include "output/call_dos.h"

namespace scanpipe {

const std::array<std::uint8_t, 32> dosErrorTable = {
    51, 75, 53, 76, 67, 75, 51, 242,  // 00h to 07h
    7, 242, 242, 51, 51, 51, 68, 68,  // 08h to 0Fh
    75, 74, 53, 70, 68, 71, 51, 72,   // 10h to 17h
    51, 72, 72, 72, 27, 72, 72, 57,   // 18h to 1Fh
};

namespace {

constexpr std::uint16_t kFirstCriticalRow = 0x13;  // write protected, critical-error code 00h
constexpr std::uint16_t kLastCriticalCode = 0x0C;  // general failure
constexpr std::uint8_t kCriticalCodeMask = 0x0F;
// Critical-error codes past the table's rows: no device error DOS defines.
constexpr std::uint8_t kUnknownCriticalError = 51;
constexpr std::uint8_t kSharingError = 70;
constexpr std::uint8_t kUnknownExtendedError = 75;
constexpr std::uint8_t kFirstExtendedErrorVersion = 3;

std::uint8_t ErrorOfCriticalCode(std::uint16_t code) {
  if (code > kLastCriticalCode) return kUnknownCriticalError;
  return dosErrorTable[kFirstCriticalRow + code];
}

std::uint8_t ErrorOfFailure(RunTime& runTime, std::uint16_t code) {
  if (runTime.DosMajorVersion() < kFirstExtendedErrorVersion) {
    // DOS 2 knows no codes past write protection that the table could tell apart.
    return dosErrorTable[code > kFirstCriticalRow ? kFirstCriticalRow : code];
  }
  const std::uint16_t extended = runTime.pc.dos.GetExtendedError();
  if (extended == platform::dos_error::kSharingViolation ||
      extended == platform::dos_error::kLockViolation) {
    return kSharingError;
  }
  if (extended > platform::dos_error::kLockViolation) return kUnknownExtendedError;
  return dosErrorTable[extended];
}

}  // namespace

std::uint8_t ErrorOfDosRequest(RunTime& runTime, bool failed, std::uint16_t code) {
  std::uint8_t error = 0;
  // The critical-error handler answered "ignore", so DOS may report success; it failed all
  // the same.
  if (runTime.errors.criticalErrorSlot != 0) {
    error = ErrorOfCriticalCode((runTime.errors.criticalErrorSlot - 1) & kCriticalCodeMask);
  } else if (failed) {
    error = ErrorOfFailure(runTime, code);
  }
  if (error != 0) runTime.errors.raisedError = error;
  return error;
}

}  // namespace scanpipe
