#pragma once
// DOS file requests on the host file system: names resolved from a root folder (the current
// directory for the program), DOS device names in every folder, errno as DOS error codes and
// critical errors.

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/dos.h"
#include "platform/interrupts.h"

namespace scanpipe::host {

class HostDosFiles {
 public:
  HostDosFiles(platform::Interrupts& cpu, std::filesystem::path root);
  ~HostDosFiles();
  HostDosFiles(const HostDosFiles&) = delete;
  HostDosFiles& operator=(const HostDosFiles&) = delete;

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
  std::filesystem::path root_;
};

}  // namespace scanpipe::host
