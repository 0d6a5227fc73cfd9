#pragma once
// The simulated DOS: the process side (version, memory, PSP, environment, standard output,
// termination) here, the file requests in SimDosFiles.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/sim/sim_dos_files.h"

namespace scanpipe::sim {

class SimDos : public platform::Dos {
 public:
  // CON opened as a file writes to the same standard output as function 02h.
  SimDos(platform::Interrupts& cpu, std::filesystem::path folder) : files(cpu, std::move(folder)) {
    files.RouteConsoleTo([this](std::uint8_t character) { return CharacterOutput(character); });
  }

  // Set-up of the machine before the program runs.
  void SetVersion(std::uint8_t major, std::uint8_t minor) { version_ = static_cast<std::uint16_t>(major | (minor << 8)); }
  void SetCommandTail(std::string_view tail) { commandTail_.assign(tail.begin(), tail.end()); }
  // Entries "NAME=value"; the block is built with their zero bytes and the final empty string.
  void SetEnvironment(const std::vector<std::string>& entries);
  // The paragraphs the program's block can grow to, from the PSP on.
  void SetAvailableParagraphs(std::uint16_t paragraphs) { availableParagraphs_ = paragraphs; }

  // What the program left: standard output and the termination.
  const std::string& standardOutput() const { return standardOutput_; }
  std::optional<std::uint8_t> returnCode() const { return returnCode_; }
  bool terminatedByFunction00() const { return terminatedBy00_; }

  std::uint16_t PspSegment() override { return kPspSegment; }
  std::vector<std::uint8_t> CommandTail() override { return commandTail_; }
  std::vector<std::uint8_t> EnvironmentBlock() override { return environment_; }
  std::uint16_t GetVersion() override { return version_; }
  platform::ResizeOutcome ResizeBlock(std::uint16_t segment, std::uint16_t paragraphs) override;
  void PrintString(std::span<const std::uint8_t> textEndingInDollar) override;
  bool CharacterOutput(std::uint8_t character) override {
    if (standardOutputRoom_ == 0) return false;
    --standardOutputRoom_;
    standardOutput_.push_back(static_cast<char>(character));
    return true;
  }
  // Standard output redirected to a disk that fills after `bytes` more bytes.
  void FillStandardOutputAfter(std::size_t bytes) { standardOutputRoom_ = bytes; }
  void Terminate() override;
  void TerminateWithCode(std::uint8_t code) override { returnCode_ = code; }

  platform::DosResult<std::uint16_t> Open(const std::uint8_t* name, std::uint8_t mode) override { return files.Open(name, mode); }
  platform::DosResult<std::uint16_t> Create(const std::uint8_t* name, std::uint16_t attribute) override { return files.Create(name, attribute); }
  platform::DosResult<platform::Done> Close(std::uint16_t handle) override { return files.Close(handle); }
  platform::DosResult<std::uint16_t> Read(std::uint16_t handle, std::span<std::uint8_t> buffer) override { return files.Read(handle, buffer); }
  platform::DosResult<std::uint16_t> Write(std::uint16_t handle, std::span<const std::uint8_t> bytes) override { return files.Write(handle, bytes); }
  platform::DosResult<std::uint32_t> Seek(std::uint16_t handle, std::uint8_t from, std::int32_t offset) override { return files.Seek(handle, from, offset); }
  platform::DosResult<std::uint16_t> GetDeviceInformation(std::uint16_t handle) override { return files.GetDeviceInformation(handle); }
  platform::DosResult<platform::Done> SetDeviceInformation(std::uint16_t handle, std::uint16_t info) override { return files.SetDeviceInformation(handle, info); }
  platform::DosResult<platform::Done> CommitFile(std::uint16_t handle) override { return files.CommitFile(handle); }
  std::uint16_t GetExtendedError() override { return files.GetExtendedError(); }
  platform::DosResult<platform::Done> WriteAtEndAlways(std::uint16_t handle) override {
    return files.WriteAtEndAlways(handle);
  }
  platform::DosResult<bool> FileStillNamed(std::uint16_t handle) override { return files.FileStillNamed(handle); }
  platform::LocalTime LocalTimeNow() override { return localTime; }
  platform::LocalTime localTime{2026, 12, 24, 10, 15, 3, 123, 60};  // what the clock reads

  SimDosFiles files;

  static constexpr std::uint16_t kPspSegment = 0x0B00;

 private:
  std::uint16_t version_ = 0x0005;  // DOS 5.0
  std::vector<std::uint8_t> commandTail_;
  std::vector<std::uint8_t> environment_{0};
  std::uint16_t availableParagraphs_ = 0x8000;  // 512 KiB
  std::string standardOutput_;
  std::size_t standardOutputRoom_ = SIZE_MAX;
  std::optional<std::uint8_t> returnCode_;
  bool terminatedBy00_ = false;
};

}  // namespace scanpipe::sim
