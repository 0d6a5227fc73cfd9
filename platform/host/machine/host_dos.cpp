#include "platform/host/machine/host_dos.h"

#include <time.h>

#include <unistd.h>

#include "platform/host/files/code_page_437.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/process/waiting_write.h"

namespace scanpipe::host {

namespace {

constexpr std::uint16_t kVersion5_0 = 0x0005;  // major 5 in the low byte, minor 0 in the high
// Where DOS would have loaded the program; it may grow up to the end of conventional memory.
constexpr std::uint16_t kPspSegment = 0x0800;
constexpr std::uint16_t kConventionalMemoryEnd = 0xA000;
constexpr std::uint16_t kAvailableParagraphs = kConventionalMemoryEnd - kPspSegment;
constexpr std::uint8_t kStringEnd = '$';

// Standard output as the process has it, unbuffered, so that it interleaves with the screen in
// the order written. False when it refuses the bytes (a full disk, a closed pipe or descriptor).
bool WriteToStandardOutput(std::span<const std::uint8_t> bytes) {
  ShowPendingOutput();  // the screen's text first, as it was written first
  const WaitingWrite wrote = WriteWaiting(STDOUT_FILENO, bytes);
  if (wrote.error != 0) NoteFailureCause("standard output", wrote.error);
  return wrote.error == 0;
}

}  // namespace

HostDos::HostDos(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, HostDosFiles& files)
    : files_(files) {
  // DOS keeps the blank that follows the program's name and the blanks between the words. The
  // tail is not cut at DOS's 127 bytes: a long command reaches the program whole.
  // The words arrive in UTF-8 and the program reads code page 437, as DOS gave it.
  for (const std::string& argument : arguments) {
    commandTail_.push_back(' ');
    const std::string word = Utf8ToCp437(argument);
    commandTail_.insert(commandTail_.end(), word.begin(), word.end());
  }
  for (const std::string& entry : environment) {
    environment_.insert(environment_.end(), entry.begin(), entry.end());
    environment_.push_back(0);
  }
  environment_.push_back(0);
}

std::uint16_t HostDos::PspSegment() { return kPspSegment; }

std::uint16_t HostDos::GetVersion() { return kVersion5_0; }

platform::ResizeOutcome HostDos::ResizeBlock(std::uint16_t segment, std::uint16_t paragraphs) {
  if (segment == kPspSegment && paragraphs <= kAvailableParagraphs) return {true, paragraphs};
  return {false, kAvailableParagraphs};
}

void HostDos::PrintString(std::span<const std::uint8_t> textEndingInDollar) {
  std::size_t length = 0;
  while (length < textEndingInDollar.size() && textEndingInDollar[length] != kStringEnd) ++length;
  WriteToStandardOutput(textEndingInDollar.first(length));
}

bool HostDos::CharacterOutput(std::uint8_t character) {
  return WriteToStandardOutput(std::span<const std::uint8_t>(&character, 1));
}

platform::DosResult<std::uint16_t> HostDos::Open(const std::uint8_t* name, std::uint8_t mode) {
  return files_.Open(name, mode);
}
platform::DosResult<std::uint16_t> HostDos::Create(const std::uint8_t* name, std::uint16_t attribute) {
  return files_.Create(name, attribute);
}
platform::DosResult<platform::Done> HostDos::Close(std::uint16_t handle) { return files_.Close(handle); }
// CON may be the screen's terminal too: what the screen gathered goes first.
platform::DosResult<std::uint16_t> HostDos::Read(std::uint16_t handle, std::span<std::uint8_t> buffer) {
  ShowPendingOutput();
  return files_.Read(handle, buffer);
}
platform::DosResult<std::uint16_t> HostDos::Write(std::uint16_t handle, std::span<const std::uint8_t> bytes) {
  ShowPendingOutput();
  return files_.Write(handle, bytes);
}
platform::DosResult<std::uint32_t> HostDos::Seek(std::uint16_t handle, std::uint8_t from, std::int32_t offset) {
  return files_.Seek(handle, from, offset);
}
platform::DosResult<std::uint16_t> HostDos::GetDeviceInformation(std::uint16_t handle) {
  return files_.GetDeviceInformation(handle);
}
platform::DosResult<platform::Done> HostDos::SetDeviceInformation(std::uint16_t handle, std::uint16_t info) {
  return files_.SetDeviceInformation(handle, info);
}
platform::DosResult<platform::Done> HostDos::CommitFile(std::uint16_t handle) { return files_.CommitFile(handle); }
std::uint16_t HostDos::GetExtendedError() { return files_.GetExtendedError(); }

platform::LocalTime HostDos::LocalTimeNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
          static_cast<int>(now.tv_nsec / 1'000'000), static_cast<int>(local.tm_gmtoff / 60)};
}

}  // namespace scanpipe::host
