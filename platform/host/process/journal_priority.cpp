#include "platform/host/process/journal_priority.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace scanpipe::host {

namespace {

// JOURNAL_STREAM is "DEVICE:INODE" of the stream the manager connected; a program whose
// standard error was redirected elsewhere since must not put prefixes into that file.
bool StandardErrorIsTheJournal() {
  const char* stream = ::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char after = 0;
  if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &after) != 2) return false;
  struct stat status{};
  if (::fstat(STDERR_FILENO, &status) != 0) return false;
  return static_cast<unsigned long long>(status.st_dev) == device && static_cast<unsigned long long>(status.st_ino) == inode;
}

}  // namespace

std::string_view PriorityPrefix(Priority priority) {
  static const bool journal = StandardErrorIsTheJournal();
  if (!journal) return {};
  switch (priority) {
    case Priority::kError: return "<3>";
    case Priority::kWarning: return "<4>";
    case Priority::kInfo: return "<6>";
  }
  return {};
}

}  // namespace scanpipe::host
