#pragma once
// The simulated DOS file requests: the host's DOS layer over a scratch folder, with fault
// injection (a DOS error or a critical error on a chosen call, a disk that fills) and a log of
// the requests.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/host/files/host_dos_files.h"
#include "platform/interrupts.h"

namespace scanpipe::sim {

class SimPrinters;

enum class DosFunction : std::uint8_t {
  kOpen,
  kCreate,
  kClose,
  kRead,
  kWrite,
  kSeek,
  kGetDeviceInformation,
  kSetDeviceInformation,
  kCommitFile,
};
inline constexpr std::size_t kDosFunctionCount = 9;

// One request as the program made it.
struct DosRequest {
  DosFunction function;
  std::string name;          // open and create
  std::uint16_t handle = 0;  // the handle passed, or for open and create the one given
  std::uint16_t value = 0;   // open mode, attribute, count asked, seek origin, information word
  std::int32_t offset = 0;   // seek
  bool ok = true;
};

class SimDosFiles {
 public:
  SimDosFiles(platform::Interrupts& cpu, std::filesystem::path folder);

  platform::DosResult<std::uint16_t> Open(const std::uint8_t* name, std::uint8_t mode);
  platform::DosResult<std::uint16_t> Create(const std::uint8_t* name, std::uint16_t attribute);
  platform::DosResult<platform::Done> Close(std::uint16_t handle);
  platform::DosResult<std::uint16_t> Read(std::uint16_t handle, std::span<std::uint8_t> buffer);
  platform::DosResult<std::uint16_t> Write(std::uint16_t handle, std::span<const std::uint8_t> bytes);
  platform::DosResult<std::uint32_t> Seek(std::uint16_t handle, std::uint8_t from, std::int32_t offset);
  platform::DosResult<std::uint16_t> GetDeviceInformation(std::uint16_t handle);
  platform::DosResult<platform::Done> SetDeviceInformation(std::uint16_t handle, std::uint16_t info);
  platform::DosResult<platform::Done> CommitFile(std::uint16_t handle);
  // The host's own, not logged and not faulted: nothing in DOS to fault.
  platform::DosResult<platform::Done> WriteAtEndAlways(std::uint16_t handle) { return files_.WriteAtEndAlways(handle); }
  platform::DosResult<bool> FileStillNamed(std::uint16_t handle) { return files_.FileStillNamed(handle); }
  std::uint16_t GetExtendedError();

  // Where CON's output and the printers PRN, LPT1 to LPT3 go; unrouted, CON takes nothing and
  // the printers time out.
  void RouteConsoleTo(std::function<bool(std::uint8_t)> output) { console_ = std::move(output); }
  void RoutePrintersTo(SimPrinters& printers) { printers_ = &printers; }

  // The `nth` call of `function` from now (1: the next) fails with the DOS error code, which
  // the extended error then gives too.
  void FailCall(DosFunction function, int nth, std::uint16_t code);
  // The `nth` call of `function` from now meets the critical error: DOS calls INT 24h with the
  // code and the request fails without effect.
  void CriticalErrorOnCall(DosFunction function, int nth, std::uint8_t code);
  // The `nth` write from now takes only the first `count` bytes, as a device that stops.
  void ShortWriteOnCall(int nth, std::uint16_t count);
  // Disk files take `bytes` more bytes in all; every write after that gives a short count.
  void FillDiskAfter(std::uint32_t bytes) { diskRoom_ = bytes; }

  const std::vector<DosRequest>& requests() const { return requests_; }
  std::vector<DosRequest> requestsOf(DosFunction function) const;
  std::size_t openHandles() const { return files_.openHandles(); }

 private:
  struct Fault {
    DosFunction function;
    int call;  // the number of the call of its function, counted from the start
    enum class Kind : std::uint8_t { kDosError, kCriticalError, kShortWrite } kind;
    std::uint16_t code;  // the DOS error or critical-error code, or the count a short write takes
  };
  // Counts the call and gives the fault planned for it, if any.
  std::optional<Fault> NextCall(DosFunction function);
  template <typename T>
  platform::DosResult<T> Injected(const Fault& fault);
  template <typename T>
  platform::DosResult<T> Logged(DosRequest request, platform::DosResult<T> result);

  platform::Interrupts& cpu_;
  host::HostDosFiles files_;
  std::function<bool(std::uint8_t)> console_;
  SimPrinters* printers_ = nullptr;
  std::array<int, kDosFunctionCount> calls_{};
  std::vector<Fault> faults_;
  std::optional<std::uint32_t> diskRoom_;
  std::optional<std::uint16_t> injectedError_;  // the last request's injected code, for 59h
  std::vector<DosRequest> requests_;
};

}  // namespace scanpipe::sim
