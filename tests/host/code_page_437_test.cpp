/*
 * Checks the conversion of a code page 437 byte to UTF-8 text, first at chosen bytes against
 * literal glyphs, then across the byte range for shape and uniqueness. The first test catches a
 * wrong glyph, the second a missing, repeated or overlong one.
 */
#include "platform/host/files/code_page_437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace scanpipe::host {
namespace {

TEST(CodePage437Test, GlyphsOfControlLettersAndGraphicsBytes) {
  const std::pair<std::uint8_t, const char*> cases[] = {
      {0x00, " "}, {0x01, "☺"}, {0x0D, "♪"}, {0x1A, "→"}, {0x1B, "←"},  {0x1F, "▼"},
      {0x20, " "}, {0x41, "A"}, {0x5C, "\\"}, {0x7E, "~"}, {0x7F, "⌂"}, {0x80, "Ç"},
      {0x8E, "Ä"}, {0x9E, "₧"}, {0xA5, "Ñ"}, {0xB0, "░"}, {0xC9, "╔"}, {0xDB, "█"},
      {0xE1, "ß"}, {0xE6, "µ"}, {0xF9, "∙"}, {0xFA, "·"}, {0xFE, "■"}, {0xFF, "\u00A0"},
  };
  for (const auto& [byte, glyph] : cases) EXPECT_EQ(Cp437Glyph(byte), glyph) << int{byte};
}

// Every byte but 00h, which shows as a blank like 20h, has a glyph of its own: one code point.
TEST(CodePage437Test, EveryByteHasItsOwnSingleCharacter) {
  std::set<std::string> seen;
  for (int byte = 1; byte < 256; ++byte) {
    const std::string_view glyph = Cp437Glyph(static_cast<std::uint8_t>(byte));
    ASSERT_FALSE(glyph.empty()) << byte;
    const auto lead = static_cast<unsigned char>(glyph[0]);
    // The lead byte tells how long one UTF-8 sequence is: 41h takes 1 byte, the C3h of Ç 2, the
    // E2h of █ 3.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    EXPECT_EQ(glyph.size(), length) << byte;
    EXPECT_TRUE(seen.insert(std::string(glyph)).second) << "glyph of byte " << byte << " repeats";
  }
}

}  // namespace
}  // namespace scanpipe::host
