// The name given as Linux names it: opened as typed, whatever DOS would have made of it.
#include <sys/stat.h>

#include <string>

#include "platform/host/files/code_page_437.h"
#include "platform/host/files/host_dos_files.h"
#include "platform/host/process/retry_interrupted.h"

namespace scanpipe::host {

void HostDosFiles::NameAsTyped(std::string dosName, std::filesystem::path hostPath) {
  typedName_ = TypedName{std::move(dosName), std::move(hostPath)};
}

std::optional<DosName> HostDosFiles::ResolveTyped(const std::uint8_t* name) const {
  if (!typedName_ || typedName_->dosName != reinterpret_cast<const char*>(name)) return std::nullopt;
  DosName resolved;
  if (typedName_->hostPath.is_relative() && current_.empty()) {
    resolved.error = platform::dos_error::kPathNotFound;
    return resolved;
  }
  resolved.hostPath = typedName_->hostPath.is_relative() ? current_ / typedName_->hostPath : typedName_->hostPath;
  struct stat entry {};
  resolved.exists = RetryInterrupted([&] { return ::lstat(resolved.hostPath.c_str(), &entry); }) == 0;
  // A folder on the way that is missing is DOS's missing path, not a missing file.
  const std::filesystem::path folder = resolved.hostPath.parent_path();
  struct stat found {};
  if (!resolved.exists && (RetryInterrupted([&] { return ::stat(folder.c_str(), &found); }) != 0 || !S_ISDIR(found.st_mode))) {
    resolved.error = platform::dos_error::kPathNotFound;
  }
  return resolved;
}

std::string HostDosFiles::SubjectOf(const std::uint8_t* name) const {
  const char* text = reinterpret_cast<const char*>(name);
  if (typedName_ && typedName_->dosName == text) return typedName_->hostPath.string();
  return Cp437ToUtf8(text);
}

}  // namespace scanpipe::host
