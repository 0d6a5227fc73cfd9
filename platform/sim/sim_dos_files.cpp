#include "platform/sim/sim_dos_files.h"

// Scaffolding until the DOS file layer lands: every request fails as an unknown function.

namespace scanpipe::sim {

using platform::Done;
using platform::DosResult;
namespace dos_error = platform::dos_error;

SimDosFiles::SimDosFiles(platform::Interrupts& cpu, std::filesystem::path folder)
    : cpu_(cpu), folder_(std::move(folder)) {}

DosResult<std::uint16_t> SimDosFiles::Open(const std::uint8_t*, std::uint8_t) {
  return DosResult<std::uint16_t>::Failure(dos_error::kInvalidFunction);
}
DosResult<std::uint16_t> SimDosFiles::Create(const std::uint8_t*, std::uint16_t) {
  return DosResult<std::uint16_t>::Failure(dos_error::kInvalidFunction);
}
DosResult<Done> SimDosFiles::Close(std::uint16_t) {
  return DosResult<Done>::Failure(dos_error::kInvalidFunction);
}
DosResult<std::uint16_t> SimDosFiles::Read(std::uint16_t, std::span<std::uint8_t>) {
  return DosResult<std::uint16_t>::Failure(dos_error::kInvalidFunction);
}
DosResult<std::uint16_t> SimDosFiles::Write(std::uint16_t, std::span<const std::uint8_t>) {
  return DosResult<std::uint16_t>::Failure(dos_error::kInvalidFunction);
}
DosResult<std::uint32_t> SimDosFiles::Seek(std::uint16_t, std::uint8_t, std::int32_t) {
  return DosResult<std::uint32_t>::Failure(dos_error::kInvalidFunction);
}
DosResult<std::uint16_t> SimDosFiles::GetDeviceInformation(std::uint16_t) {
  return DosResult<std::uint16_t>::Failure(dos_error::kInvalidFunction);
}
DosResult<Done> SimDosFiles::SetDeviceInformation(std::uint16_t, std::uint16_t) {
  return DosResult<Done>::Failure(dos_error::kInvalidFunction);
}
std::uint16_t SimDosFiles::GetExtendedError() { return dos_error::kInvalidFunction; }

}  // namespace scanpipe::sim
