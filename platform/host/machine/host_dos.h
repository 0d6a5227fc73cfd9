#pragma once
// The host's DOS: the program's command line and environment as DOS would hand them over,
// version 5.0, memory enough, standard output as the process's own, the return code kept for
// main, and the file requests of HostDosFiles.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/host/files/host_dos_files.h"
#include "platform/host/process/pending_output.h"

namespace scanpipe::host {

class HostDos : public platform::Dos {
 public:
  // `arguments`: the words after the program's name; `environment`: "NAME=value" entries.
  HostDos(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
          HostDosFiles& files);

  // The return code of the last termination request; 0 before there was one.
  std::uint8_t returnCode() const { return returnCode_; }

  std::uint16_t PspSegment() override;
  std::vector<std::uint8_t> CommandTail() override { return commandTail_; }
  std::vector<std::uint8_t> EnvironmentBlock() override { return environment_; }
  std::uint16_t GetVersion() override;
  platform::ResizeOutcome ResizeBlock(std::uint16_t segment, std::uint16_t paragraphs) override;
  void PrintString(std::span<const std::uint8_t> textEndingInDollar) override;
  bool CharacterOutput(std::uint8_t character) override;
  // What the screen gathered is out when the program ends, before anything said after it.
  void Terminate() override { TerminateWithCode(0); }
  void TerminateWithCode(std::uint8_t code) override {
    ShowPendingOutput();
    returnCode_ = code;
  }

  platform::DosResult<std::uint16_t> Open(const std::uint8_t* name, std::uint8_t mode) override;
  platform::DosResult<std::uint16_t> Create(const std::uint8_t* name, std::uint16_t attribute) override;
  platform::DosResult<platform::Done> Close(std::uint16_t handle) override;
  platform::DosResult<std::uint16_t> Read(std::uint16_t handle, std::span<std::uint8_t> buffer) override;
  platform::DosResult<std::uint16_t> Write(std::uint16_t handle, std::span<const std::uint8_t> bytes) override;
  platform::DosResult<std::uint32_t> Seek(std::uint16_t handle, std::uint8_t from, std::int32_t offset) override;
  platform::DosResult<std::uint16_t> GetDeviceInformation(std::uint16_t handle) override;
  platform::DosResult<platform::Done> SetDeviceInformation(std::uint16_t handle, std::uint16_t info) override;
  platform::DosResult<platform::Done> CommitFile(std::uint16_t handle) override;
  std::uint16_t GetExtendedError() override;
  platform::DosResult<platform::Done> WriteAtEndAlways(std::uint16_t handle) override {
    return files_.WriteAtEndAlways(handle);
  }
  platform::DosResult<bool> FileStillNamed(std::uint16_t handle) override { return files_.FileStillNamed(handle); }
  platform::LocalTime LocalTimeNow() override;

 private:
  HostDosFiles& files_;
  std::vector<std::uint8_t> commandTail_;
  std::vector<std::uint8_t> environment_;
  std::uint8_t returnCode_ = 0;
};

}  // namespace scanpipe::host
