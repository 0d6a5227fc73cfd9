/*
 * Builds and cuts byte strings. The cutting functions return new texts and clamp a count that runs
 * past the end, while joining goes through AppendText, which holds the length check. Bad arguments
 * leave by RaiseError, which throws.
 */
#include "core/text.h"

#include <algorithm>

#include "core/error_numbers.h"
#include "core/raise_error.h"

namespace scanpipe {

Text TextOf(std::string_view characters) { return Text(characters.begin(), characters.end()); }

// The view borrows the text's bytes and is invalid once the text is destroyed or reallocated.
std::string_view AsChars(const Text& text) {
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

Text FirstBytes(RunTime& runTime, const Text& text, std::int32_t count) {
  if (count < 0) RaiseError(runTime, error_number::kIllegalFunctionCall);
  // A negative count must be rejected before this cast, which would turn it into a huge one and
  // keep the whole text.
  const auto kept = std::min<std::size_t>(static_cast<std::size_t>(count), text.size());
  return Text(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(kept));
}

Text LastBytes(RunTime& runTime, const Text& text, std::int32_t count) {
  if (count < 0) RaiseError(runTime, error_number::kIllegalFunctionCall);
  const auto kept = std::min<std::size_t>(static_cast<std::size_t>(count), text.size());
  return Text(text.end() - static_cast<std::ptrdiff_t>(kept), text.end());
}

Text ByteAt(RunTime& runTime, const Text& text, std::int32_t position) {
  if (position < 1) RaiseError(runTime, error_number::kIllegalFunctionCall);
  if (static_cast<std::size_t>(position) > text.size()) return {};
  return Text{text[static_cast<std::size_t>(position - 1)]};
}

Text Concatenate(RunTime& runTime, const Text& first, const Text& second) {
  Text result = first;
  AppendText(runTime, result, second.data(), second.size());
  return result;
}

void AppendText(RunTime& runTime, Text& text, const std::uint8_t* bytes, std::size_t count) {
  // Checked before the insert, so a raised error leaves the text unchanged; exactly 32,750 bytes
  // still passes.
  if (text.size() + count > kLongestText) RaiseError(runTime, error_number::kStringTooLong);
  text.insert(text.end(), bytes, bytes + count);
}

}  // namespace scanpipe
