/*
 * Scans zero-terminated environment entries for one name and reduces the byte after its separator
 * to on, off or absent.
 */
#include "screen/environment_switch.h"

#include <algorithm>

namespace scanpipe {

namespace {

EnvironmentSwitch Decide(std::uint8_t byte) {
  switch (byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte) {
    case 'T':
    case 'Y':
      return EnvironmentSwitch::kOn;
    case 'F':
    case 'N':
      return EnvironmentSwitch::kOff;
    default:
      return EnvironmentSwitch::kAbsent;
  }
}

}  // namespace

EnvironmentSwitch ReadEnvironmentSwitch(std::span<const std::uint8_t> environmentBlock,
                                        std::string_view name) {
  auto entry = environmentBlock.begin();
  // Entries end in a zero byte; an empty entry ends the block. A block cut short ends where it is.
  while (entry != environmentBlock.end() && *entry != 0) {
    const auto entryEnd = std::find(entry, environmentBlock.end(), std::uint8_t{0});
    const std::span<const std::uint8_t> text(entry, entryEnd);
    // The size test must come first, as it guards text[name.size()]. For HERC=Y the separator is
    // at index 4 and the deciding byte at 5.
    const bool named = text.size() > name.size() &&
                       std::equal(name.begin(), name.end(), text.begin()) &&
                       (text[name.size()] == '=' || text[name.size()] == ' ');
    if (named) {
      // The first match ends the search even when its value is empty or unrecognised; later
      // duplicates are ignored.
      return text.size() > name.size() + 1 ? Decide(text[name.size() + 1])
                                           : EnvironmentSwitch::kAbsent;
    }
    // An entry without its closing zero has nothing to step over.
    entry = entryEnd == environmentBlock.end() ? entryEnd : entryEnd + 1;
  }
  return EnvironmentSwitch::kAbsent;
}

}  // namespace scanpipe
