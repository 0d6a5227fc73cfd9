#pragma once
// Texts: counted byte strings in the DOS code page, at most 32,750 bytes long.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace scanpipe {

struct RunTime;

using Text = std::vector<std::uint8_t>;

inline constexpr std::size_t kLongestText = 32750;

Text TextOf(std::string_view characters);
std::string_view AsChars(const Text& text);

// The text primitives; each raises 5 for a negative count or a position below 1 and 15 for a
// result longer than the longest text.
Text FirstBytes(RunTime& runTime, const Text& text, std::int32_t count);
Text LastBytes(RunTime& runTime, const Text& text, std::int32_t count);
Text ByteAt(RunTime& runTime, const Text& text, std::int32_t position);
Text Concatenate(RunTime& runTime, const Text& first, const Text& second);
// Appends `bytes` to `text` in place, with the same length rule.
void AppendText(RunTime& runTime, Text& text, const std::uint8_t* bytes, std::size_t count);

}  // namespace scanpipe
