// A name's lookup, with the last miss kept while its folder is unchanged.
#include <memory>
#include <string>

#include "platform/host/files/dos_names.h"
#include "platform/host/files/host_dos_files.h"
#include "platform/host/files/host_dos_files_entry.h"

namespace scanpipe::host {

DosName HostDosFiles::Resolve(const std::uint8_t* name) {
  const std::unique_ptr<NameMiss> miss = std::move(recentMiss_);  // good for this call only
  if (std::optional<DosName> typed = ResolveTyped(name)) return *typed;
  std::string text(reinterpret_cast<const char*>(name));
  if (miss && miss->name == text && miss->current == current_ &&
      NameMiss::StampOf(miss->resolved.hostPath.parent_path()) == miss->folder) {
    return miss->resolved;
  }
  DosName resolved = ResolveDosName(root_, current_, name);
  if (resolved.error == 0 && resolved.device == DosDevice::kNone && !resolved.exists) {
    if (const auto folder = NameMiss::StampOf(resolved.hostPath.parent_path())) {
      recentMiss_ = std::make_unique<NameMiss>(NameMiss{std::move(text), current_, resolved, *folder});
    }
  }
  return resolved;
}

}  // namespace scanpipe::host
