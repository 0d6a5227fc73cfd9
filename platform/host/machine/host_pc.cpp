#include "platform/host/machine/host_pc.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/host/process/failure_cause.h"
#include "platform/host/process/pending_output.h"

namespace scanpipe::host {

namespace {

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

// The folder the program's relative names start from: where it was started. The drive's root is
// the file system's, so "/var/tmp/scan.txt" and "..\\scan.txt" mean what a user expects. Empty
// when it cannot be known (removed, or above a folder the user may not read): a relative name then
// leads nowhere, rather than to the root.
std::filesystem::path StartingFolder() {
  std::error_code error;
  for (;;) {
    std::filesystem::path folder = std::filesystem::current_path(error);
    if (!error) return folder;
    if (error.value() != EINTR) return {};
  }
}

}  // namespace

HostPc::HostPc(const std::vector<std::string>& arguments)
    : serialPorts_(bus_, cpu_),
      mirror_([this](std::string_view bytes) { terminal_.Write(bytes); }, terminal_.newLine()),
      memory_(cpu_, serialPorts_.BaseAddresses(), mirror_),
      bios_(memory_, mirror_, terminal_, printers_),
      files_(cpu_, "/"),
      dos_(arguments, ProcessEnvironment(), files_),
      pc_{bus_, memory_, cpu_, bios_, dos_, serialPorts_, /*hasTimerChip=*/false, &stopRequest_,
          &diagnostics_} {
  files_.SetCurrentFolder(StartingFolder());
  memory_.OnAbsentPortLookup([this](int port) { NoteFailureCause(serialPorts_.AbsentCause(port)); });
  SetPendingOutput([this] { terminal_.Flush(); });
}

void HostPc::TypeKeys(KeystrokeSettings settings) {
  keystrokes_.emplace(cpu_, std::move(settings));
  pc_.keystrokes = &*keystrokes_;
}

HostPc::~HostPc() {
  mirror_.Finish();
  SetPendingOutput({});
  terminal_.Flush();
}

}  // namespace scanpipe::host
