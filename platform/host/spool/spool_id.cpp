/*
 * Reads the id kept in the folder, or draws 64 random bits and stores them as 16 lowercase
 * hexadecimal digits. Only a missing file leads to a new id; another read failure, or contents
 * that IsId turns down, gives an empty id and an errno.
 */
#include "platform/host/spool/spool_id.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/host/process/retry_interrupted.h"
#include "platform/host/spool/spool_files.h"

namespace scanpipe::host {

namespace {

constexpr std::size_t kIdDigits = 16;

bool IsId(const std::string& text) {
  if (text.size() != kIdDigits) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

SpoolIdOutcome ReadOrMakeSpoolId(const std::string& folder) {
  const std::string path = std::string(folder).append("/id");
  std::string text;
  if (ReadWholeFile(path, text)) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // A made-up id in place of a damaged one would give re-sent fields new ids: refused instead.
    if (!IsId(text)) return {"", EINVAL};
    return {text, 0};
  }
  if (errno != ENOENT) return {"", errno};
  std::uint64_t random = 0;
  const ssize_t got = RetryInterrupted([&] { return ::getrandom(&random, sizeof random, 0); });
  if (got != static_cast<ssize_t>(sizeof random)) return {"", got < 0 ? errno : EIO};
  char digits[kIdDigits + 1];
  // Zero padding keeps a small number at full length: 42 becomes 000000000000002a, where a bare 2a
  // would fail IsId on the next run.
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
  if (const int failed = ReplaceFileDurably(folder, "id", std::string(digits).append("\n"))) return {"", failed};
  return {digits, 0};
}

}  // namespace scanpipe::host
