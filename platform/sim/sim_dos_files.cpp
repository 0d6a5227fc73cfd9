/*
 * Each counted request follows one path: it builds its log entry, asks NextCall for a planned
 * fault, then either takes the injected result or passes the call to the host's files, and Logged
 * stores the outcome. Faults are planned by call number within a function, so the counters move on
 * every such request, faulted or not. Write adds two limits of its own, the planned short count
 * and the room left on the disk. An injected error code is kept for GetExtendedError until the
 * next counted request.
 */
#include "platform/sim/sim_dos_files.h"

#include <algorithm>

#include "platform/bios.h"
#include "platform/sim/sim_printers.h"

namespace scanpipe::sim {

using platform::Done;
using platform::DosResult;

namespace {

// Critical-error codes run parallel to a block of DOS errors that starts here, so Injected
// converts one to the other by addition.
constexpr std::uint16_t kFirstCriticalDosError = platform::dos_error::kWriteProtected;
constexpr std::uint8_t kLastCriticalCode = platform::critical_error::kGeneralFailure;

std::string NameOf(const std::uint8_t* name) { return reinterpret_cast<const char*>(name); }

}  // namespace

// The device callbacks hold this object's address and read console_ and printers_ when they are
// called. Routing can therefore be set after construction, but the object must stay where it was
// built.
SimDosFiles::SimDosFiles(platform::Interrupts& cpu, std::filesystem::path folder)
    : cpu_(cpu),
      files_(cpu, std::move(folder),
             host::CharacterDevices{
                 [this](std::span<const std::uint8_t> bytes) {
                   // CON writes what standard output takes and counts it.
                   std::size_t written = 0;
                   while (console_ && written < bytes.size() && console_(bytes[written])) ++written;
                   // With no route the bytes vanish and the full count is reported. With one, the
                   // count stops at the first byte refused: 3 of 5 accepted gives 3.
                   return console_ ? written : bytes.size();
                 },
                 [](std::span<std::uint8_t>) { return std::size_t{0}; },
                 [this](std::uint8_t printer, std::uint8_t character) {
                   return printers_ != nullptr ? printers_->PrintCharacter(printer, character)
                                               : platform::printer_status::kTimeOut;
                 }}) {}

// Turns the relative nth into an absolute call number: after 3 opens, nth 1 plans a fault for open
// number 4. An nth of 0 or less names a call already counted and has no effect.
void SimDosFiles::FailCall(DosFunction function, int nth, std::uint16_t code) {
  faults_.push_back({function, calls_[static_cast<std::size_t>(function)] + nth, Fault::Kind::kDosError, code});
}

void SimDosFiles::ShortWriteOnCall(int nth, std::uint16_t count) {
  faults_.push_back({DosFunction::kWrite, calls_[static_cast<std::size_t>(DosFunction::kWrite)] + nth,
                     Fault::Kind::kShortWrite, count});
}

void SimDosFiles::CriticalErrorOnCall(DosFunction function, int nth, std::uint8_t code) {
  faults_.push_back({function, calls_[static_cast<std::size_t>(function)] + nth, Fault::Kind::kCriticalError, code});
}

std::vector<DosRequest> SimDosFiles::requestsOf(DosFunction function) const {
  std::vector<DosRequest> found;
  std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(found),
               [function](const DosRequest& r) { return r.function == function; });
  return found;
}

// Runs once per request, before the host is asked. Clearing the injected error here lets the
// extended error come from the host again after a request that was not faulted.
std::optional<SimDosFiles::Fault> SimDosFiles::NextCall(DosFunction function) {
  const int call = ++calls_[static_cast<std::size_t>(function)];
  injectedError_.reset();
  // The first fault planned for this call wins. A second one for the same number stays in the list
  // without effect, because the counter has moved past it.
  const auto planned = std::find_if(faults_.begin(), faults_.end(), [&](const Fault& f) {
    return f.function == function && f.call == call;
  });
  if (planned == faults_.end()) return std::nullopt;
  // Copied before the erase, which would leave the iterator invalid.
  const Fault fault = *planned;
  faults_.erase(planned);
  return fault;
}

template <typename T>
DosResult<T> SimDosFiles::Injected(const Fault& fault) {
  std::uint16_t code = fault.code;
  if (fault.kind == Fault::Kind::kCriticalError) {
    // As DOS does: the handler's answer is asked for, and the request is not carried out.
    platform::Registers registers;
    registers.di = fault.code;
    // The handler's changes to the registers are not read back, so whatever it answers, the
    // request fails.
    cpu_.Call(platform::vectors::kCriticalError, registers);
    // Code 2 gives the write-protected error plus 2; a code past the last known one becomes a
    // general failure instead of running into unrelated DOS errors.
    code = fault.code <= kLastCriticalCode ? static_cast<std::uint16_t>(kFirstCriticalDosError + fault.code)
                                           : platform::dos_error::kGeneralFailure;
  }
  // Set after the handler has run, since a file request made inside the handler would clear it
  // through NextCall.
  injectedError_ = code;
  return DosResult<T>::Failure(code);
}

// Adds the entry once the outcome is known, so requests that a critical-error handler makes stand
// in the log before the one that failed.
template <typename T>
DosResult<T> SimDosFiles::Logged(DosRequest request, DosResult<T> result) {
  request.ok = result.ok();
  requests_.push_back(std::move(request));
  return result;
}

DosResult<std::uint16_t> SimDosFiles::Open(const std::uint8_t* name, std::uint8_t mode) {
  DosRequest request{DosFunction::kOpen, NameOf(name), 0, mode, 0, true};
  if (const auto fault = NextCall(DosFunction::kOpen)) return Logged(request, Injected<std::uint16_t>(*fault));
  const DosResult<std::uint16_t> result = files_.Open(name, mode);
  // A failed open keeps handle 0 in the log, which is also a valid DOS handle, so check ok before
  // using it.
  if (result.ok()) request.handle = result.value();
  return Logged(request, result);
}

DosResult<std::uint16_t> SimDosFiles::Create(const std::uint8_t* name, std::uint16_t attribute) {
  DosRequest request{DosFunction::kCreate, NameOf(name), 0, attribute, 0, true};
  if (const auto fault = NextCall(DosFunction::kCreate)) return Logged(request, Injected<std::uint16_t>(*fault));
  const DosResult<std::uint16_t> result = files_.Create(name, attribute);
  if (result.ok()) request.handle = result.value();
  return Logged(request, result);
}

DosResult<Done> SimDosFiles::Close(std::uint16_t handle) {
  const DosRequest request{DosFunction::kClose, {}, handle, 0, 0, true};
  if (const auto fault = NextCall(DosFunction::kClose)) {
    // A close that fails still gives the handle back, as the host's does.
    files_.Close(handle);
    // The host's own close result is dropped; the caller and the extended error both get the
    // injected code.
    return Logged(request, Injected<Done>(*fault));
  }
  return Logged(request, files_.Close(handle));
}

DosResult<std::uint16_t> SimDosFiles::Read(std::uint16_t handle, std::span<std::uint8_t> buffer) {
  const DosRequest request{DosFunction::kRead, {}, handle, static_cast<std::uint16_t>(buffer.size()), 0, true};
  if (const auto fault = NextCall(DosFunction::kRead)) return Logged(request, Injected<std::uint16_t>(*fault));
  return Logged(request, files_.Read(handle, buffer));
}

// The order matters: a planned short write comes first and leaves diskRoom_ alone, then the other
// faults, then the disk's room, and last the plain write.
DosResult<std::uint16_t> SimDosFiles::Write(std::uint16_t handle, std::span<const std::uint8_t> bytes) {
  const DosRequest request{DosFunction::kWrite, {}, handle, static_cast<std::uint16_t>(bytes.size()), 0, true};
  const std::optional<Fault> fault = NextCall(DosFunction::kWrite);
  if (fault && fault->kind == Fault::Kind::kShortWrite) {
    // A planned count of 5 on a write of 3 bytes takes all 3.
    const std::size_t taken = std::min<std::size_t>(fault->code, bytes.size());
    // A host write of no bytes would set the file's length, so a count of 0 is answered here as a
    // success.
    if (taken == 0) return Logged(request, DosResult<std::uint16_t>(0));
    return Logged(request, files_.Write(handle, bytes.first(taken)));
  }
  if (fault) return Logged(request, Injected<std::uint16_t>(*fault));
  // Asked of the host directly, so the program's call counts and log don't show it. If it fails,
  // the write goes on to the last line and the host gives the error.
  const DosResult<std::uint16_t> info = files_.GetDeviceInformation(handle);
  const bool diskFile = info.ok() && (info.value() & platform::device_info::kCharacterDevice) == 0;
  // A write of no bytes needs no room and passes to the host even on a full disk.
  if (diskRoom_ && diskFile && !bytes.empty()) {
    // With room for 10, two writes of 8 take 8 and then 2, and a third returns 0 without an error.
    const std::size_t fits = std::min<std::size_t>(bytes.size(), *diskRoom_);
    // Nothing fits: a write of no bytes would cut the file, so DOS is not asked at all.
    if (fits == 0) return Logged(request, DosResult<std::uint16_t>(0));
    const DosResult<std::uint16_t> result = files_.Write(handle, bytes.first(fits));
    // Charges what the host took, so a failed write costs nothing. Room counts bytes written, not
    // file sizes: rewriting the same place uses it up again.
    if (result.ok()) *diskRoom_ -= result.value();
    return Logged(request, result);
  }
  return Logged(request, files_.Write(handle, bytes));
}

DosResult<std::uint32_t> SimDosFiles::Seek(std::uint16_t handle, std::uint8_t from, std::int32_t offset) {
  const DosRequest request{DosFunction::kSeek, {}, handle, from, offset, true};
  if (const auto fault = NextCall(DosFunction::kSeek)) return Logged(request, Injected<std::uint32_t>(*fault));
  return Logged(request, files_.Seek(handle, from, offset));
}

DosResult<std::uint16_t> SimDosFiles::GetDeviceInformation(std::uint16_t handle) {
  const DosRequest request{DosFunction::kGetDeviceInformation, {}, handle, 0, 0, true};
  if (const auto fault = NextCall(DosFunction::kGetDeviceInformation)) {
    return Logged(request, Injected<std::uint16_t>(*fault));
  }
  return Logged(request, files_.GetDeviceInformation(handle));
}

DosResult<Done> SimDosFiles::SetDeviceInformation(std::uint16_t handle, std::uint16_t info) {
  const DosRequest request{DosFunction::kSetDeviceInformation, {}, handle, info, 0, true};
  if (const auto fault = NextCall(DosFunction::kSetDeviceInformation)) {
    return Logged(request, Injected<Done>(*fault));
  }
  return Logged(request, files_.SetDeviceInformation(handle, info));
}

DosResult<Done> SimDosFiles::CommitFile(std::uint16_t handle) {
  const DosRequest request{DosFunction::kCommitFile, {}, handle, 0, 0, true};
  if (const auto fault = NextCall(DosFunction::kCommitFile)) return Logged(request, Injected<Done>(*fault));
  return Logged(request, files_.CommitFile(handle));
}

// Neither counted nor logged, and it clears nothing, so repeated calls after an injected error
// give the same code.
std::uint16_t SimDosFiles::GetExtendedError() {
  return injectedError_ ? *injectedError_ : files_.GetExtendedError();
}

}  // namespace scanpipe::sim
