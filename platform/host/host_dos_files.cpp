/*
 * Answers DOS file requests with one fixed error code, using no handle table and making no system
 * call. No request leaves state behind, so the answers do not depend on the order of calls.
 */
#include "platform/host/host_dos_files.h"

// Scaffolding until the host DOS file layer lands: every request fails as an unknown function.

namespace scanpipe::host {

using platform::Done;
using platform::DosResult;
namespace dos_error = platform::dos_error;

// The interrupts object is held by reference and must outlive this one; the root path is moved
// into the object.
HostDosFiles::HostDosFiles(platform::Interrupts& cpu, std::filesystem::path root)
    : cpu_(cpu), root_(std::move(root)) {}
HostDosFiles::~HostDosFiles() = default;

DosResult<std::uint16_t> HostDosFiles::Open(const std::uint8_t*, std::uint8_t) {
  return DosResult<std::uint16_t>::Failure(dos_error::kInvalidFunction);
}
DosResult<std::uint16_t> HostDosFiles::Create(const std::uint8_t*, std::uint16_t) {
  return DosResult<std::uint16_t>::Failure(dos_error::kInvalidFunction);
}
DosResult<Done> HostDosFiles::Close(std::uint16_t) {
  return DosResult<Done>::Failure(dos_error::kInvalidFunction);
}
// The buffer is left as the caller had it, so after the failure it holds no data from a file.
DosResult<std::uint16_t> HostDosFiles::Read(std::uint16_t, std::span<std::uint8_t>) {
  return DosResult<std::uint16_t>::Failure(dos_error::kInvalidFunction);
}
DosResult<std::uint16_t> HostDosFiles::Write(std::uint16_t, std::span<const std::uint8_t>) {
  return DosResult<std::uint16_t>::Failure(dos_error::kInvalidFunction);
}
DosResult<std::uint32_t> HostDosFiles::Seek(std::uint16_t, std::uint8_t, std::int32_t) {
  return DosResult<std::uint32_t>::Failure(dos_error::kInvalidFunction);
}
DosResult<std::uint16_t> HostDosFiles::GetDeviceInformation(std::uint16_t) {
  return DosResult<std::uint16_t>::Failure(dos_error::kInvalidFunction);
}
DosResult<Done> HostDosFiles::SetDeviceInformation(std::uint16_t, std::uint16_t) {
  return DosResult<Done>::Failure(dos_error::kInvalidFunction);
}
// A constant, not a remembered error: it agrees with the code each failing request above returns,
// and comes back even before a first request.
std::uint16_t HostDosFiles::GetExtendedError() { return dos_error::kInvalidFunction; }

}  // namespace scanpipe::host
