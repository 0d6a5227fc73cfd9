#pragma once
// The DOS services the run time uses (INT 21h and the program segment prefix). A request that
// fails gives its DOS error code, as the carry flag and AX do.

#include <cstdint>
#include <span>
#include <vector>

namespace scanpipe::platform {

// A DOS result: the value, or the DOS error code of a failed request.
template <typename T>
class DosResult {
 public:
  DosResult(T value) : value_(value) {}  // NOLINT(google-explicit-constructor)
  static DosResult Failure(std::uint16_t code) { return DosResult(code, 0); }
  [[nodiscard]] bool ok() const { return !failed_; }
  [[nodiscard]] T value() const { return value_; }
  [[nodiscard]] std::uint16_t error() const { return error_; }

 private:
  DosResult(std::uint16_t code, int) : value_{}, failed_(true), error_(code) {}
  T value_;
  bool failed_ = false;
  std::uint16_t error_ = 0;
};

struct Done {};  // the value of a request that returns nothing but success

struct ResizeOutcome {            // INT 21h function 4Ah
  bool ok = false;
  std::uint16_t largest = 0;      // BX on failure: the largest block possible, in paragraphs
};

struct LocalTime {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int utcOffsetMinutes = 0;  // east of Greenwich positive
};

namespace seek_from {
inline constexpr std::uint8_t kStart = 0;
inline constexpr std::uint8_t kCurrent = 1;
inline constexpr std::uint8_t kEnd = 2;
}  // namespace seek_from

namespace device_info {
inline constexpr std::uint16_t kRaw = 0x20;             // bit 5: binary (raw) mode
inline constexpr std::uint16_t kCharacterDevice = 0x80;  // bit 7
}  // namespace device_info

// DOS error codes the run time and the DOS layers name.
namespace dos_error {
inline constexpr std::uint16_t kInvalidFunction = 0x01;
inline constexpr std::uint16_t kFileNotFound = 0x02;
inline constexpr std::uint16_t kPathNotFound = 0x03;
inline constexpr std::uint16_t kTooManyOpenFiles = 0x04;
inline constexpr std::uint16_t kAccessDenied = 0x05;
inline constexpr std::uint16_t kInvalidHandle = 0x06;
inline constexpr std::uint16_t kInsufficientMemory = 0x08;
inline constexpr std::uint16_t kInvalidAccessCode = 0x0C;
inline constexpr std::uint16_t kInvalidDrive = 0x0F;
inline constexpr std::uint16_t kNotSameDevice = 0x11;
inline constexpr std::uint16_t kNoMoreFiles = 0x12;
inline constexpr std::uint16_t kWriteProtected = 0x13;
inline constexpr std::uint16_t kNotReady = 0x15;
inline constexpr std::uint16_t kGeneralFailure = 0x1F;
inline constexpr std::uint16_t kSharingViolation = 0x20;
inline constexpr std::uint16_t kLockViolation = 0x21;
}  // namespace dos_error

// Critical-error codes DOS passes to INT 24h (low byte of DI).
namespace critical_error {
inline constexpr std::uint8_t kWriteProtected = 0x00;
inline constexpr std::uint8_t kUnknownUnit = 0x01;
inline constexpr std::uint8_t kNotReady = 0x02;
inline constexpr std::uint8_t kCrcError = 0x04;
inline constexpr std::uint8_t kSeekError = 0x06;
inline constexpr std::uint8_t kSectorNotFound = 0x08;
inline constexpr std::uint8_t kOutOfPaper = 0x09;
inline constexpr std::uint8_t kWriteFault = 0x0A;
inline constexpr std::uint8_t kReadFault = 0x0B;
inline constexpr std::uint8_t kGeneralFailure = 0x0C;
}  // namespace critical_error

class Dos {
 public:
  virtual ~Dos() = default;

  // Program segment prefix and environment.
  virtual std::uint16_t PspSegment() = 0;
  // The command tail as DOS stores it from PSP offset 81h: the bytes the count at 80h covers.
  virtual std::vector<std::uint8_t> CommandTail() = 0;
  // name=value strings, each ending in a zero byte, the block ending in an empty string.
  virtual std::vector<std::uint8_t> EnvironmentBlock() = 0;

  virtual std::uint16_t GetVersion() = 0;  // 30h: major in the low byte, minor in the high byte
  virtual ResizeOutcome ResizeBlock(std::uint16_t segment, std::uint16_t paragraphs) = 0;  // 4Ah
  virtual void PrintString(std::span<const std::uint8_t> textEndingInDollar) = 0;         // 09h
  // 02h. DOS reports nothing here; a host whose standard output refuses the byte (a full disk
  // behind a redirection, a closed descriptor) says so, so that the field is not lost unseen.
  [[nodiscard]] virtual bool CharacterOutput(std::uint8_t character) = 0;
  // 00h and 4Ch end the program. Here they record the return code and return, so that the
  // start-up frame can hand it back to whoever started the machine.
  virtual void Terminate() = 0;                          // 00h, return code 0
  virtual void TerminateWithCode(std::uint8_t code) = 0;  // 4Ch

  // File requests; `name` is the NUL-terminated name buffer.
  virtual DosResult<std::uint16_t> Open(const std::uint8_t* name, std::uint8_t mode) = 0;        // 3Dh
  virtual DosResult<std::uint16_t> Create(const std::uint8_t* name, std::uint16_t attribute) = 0;  // 3Ch
  virtual DosResult<Done> Close(std::uint16_t handle) = 0;                                        // 3Eh
  virtual DosResult<std::uint16_t> Read(std::uint16_t handle, std::span<std::uint8_t> buffer) = 0;  // 3Fh
  // 40h; a count of 0 cuts the file at the current position.
  virtual DosResult<std::uint16_t> Write(std::uint16_t handle, std::span<const std::uint8_t> bytes) = 0;
  virtual DosResult<std::uint32_t> Seek(std::uint16_t handle, std::uint8_t from, std::int32_t offset) = 0;  // 42h
  virtual DosResult<std::uint16_t> GetDeviceInformation(std::uint16_t handle) = 0;           // 4400h
  virtual DosResult<Done> SetDeviceInformation(std::uint16_t handle, std::uint16_t info) = 0;  // 4401h
  // 68h: what DOS holds of the file in its buffers reaches the disk; the handle stays open.
  virtual DosResult<Done> CommitFile(std::uint16_t handle) = 0;
  virtual std::uint16_t GetExtendedError() = 0;  // 59h: the extended code of the last failure

  // Not DOS's own, for a program that keeps a file open for months while other programs tend it
  // (a log rotation). A PC's disk is the program's alone, so DOS needs neither.
  // From now on every write to the handle goes after the file's last byte as it is then, even
  // when another program has cut the file meanwhile.
  virtual DosResult<Done> WriteAtEndAlways(std::uint16_t) { return Done{}; }
  // Whether the handle's file still has a name in some folder: false once it was removed (with
  // its folder or alone), when what is written to it reaches no one.
  virtual DosResult<bool> FileStillNamed(std::uint16_t) { return true; }
  // The local time now, to the millisecond, with its offset from UTC (DOS's clock has neither
  // the milliseconds nor the offset).
  virtual LocalTime LocalTimeNow() { return {}; }
};

}  // namespace scanpipe::platform
