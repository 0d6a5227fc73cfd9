#pragma once
// The simulated DOS file requests over a scratch folder, with fault injection.

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/dos.h"
#include "platform/interrupts.h"

namespace scanpipe::sim {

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
  std::uint16_t GetExtendedError();

 private:
  platform::Interrupts& cpu_;
  std::filesystem::path folder_;
};

}  // namespace scanpipe::sim
