// The layout the keys are planned in: as the user writes it, or as the system's keyboard settings
// name it.

#include "platform/host/keys/keyboard_layout_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace scanpipe::host {
namespace {

// A colon needs text on both sides, so "ch:" and ":fr" are refused, and a second colon is refused
// as well. A slash, a dot, a bracket or a trailing space refuses the whole text; nothing is
// trimmed or cut down to a usable part.
TEST(KeyboardLayoutNameTest, LayoutAndVariantAsWritten) {
  const std::pair<const char*, std::optional<KeyboardLayoutName>> cases[] = {
      {"de", KeyboardLayoutName{"de", ""}},
      {"ch:fr", KeyboardLayoutName{"ch", "fr"}},
      {"us:dvorak-intl", KeyboardLayoutName{"us", "dvorak-intl"}},
      {"gb:extd_2", KeyboardLayoutName{"gb", "extd_2"}},
      {"", std::nullopt},
      {":fr", std::nullopt},
      {"ch:", std::nullopt},
      {"ch:fr:x", std::nullopt},
      {"us(dvorak)", std::nullopt},
      {"../../../etc/passwd", std::nullopt},
      {"de ", std::nullopt},
  };
  for (const auto& [text, name] : cases) {
    EXPECT_EQ(ParseKeyboardLayoutName(text), name) << text;
    // Only names that parsed go back to text: an empty variant must leave no colon behind, so
    // {"de", ""} gives "de" and {"ch", "fr"} gives "ch:fr".
    if (name) {
      EXPECT_EQ(name->Text(), text);
    }
  }
}

TEST(KeyboardLayoutNameTest, TheSystemsFirstLayoutElseUs) {
  // A writable array, because mkdtemp puts the folder's real name over the six X's in place.
  char folder[] = "/tmp/layout-name-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/keyboard";
  // A list gives its first entry, the variant taken from the same place. A variant without a
  // layout is dropped, as it would belong to no known layout, and a value that is no layout name
  // falls back to us.
  const std::pair<const char*, KeyboardLayoutName> cases[] = {
      {"XKBMODEL=\"pc105\"\nXKBLAYOUT=\"de\"\nXKBVARIANT=\"\"\nXKBOPTIONS=\"\"\n", {"de", ""}},
      {"# comment XKBLAYOUT=fr\nXKBLAYOUT=ch\nXKBVARIANT=fr\n", {"ch", "fr"}},
      {"XKBLAYOUT=\"us,ru\"\nXKBVARIANT=\"dvorak,phonetic\"\n", {"us", "dvorak"}},
      {"  XKBLAYOUT = 'fr'  \r\n", {"fr", ""}},
      {"XKBVARIANT=\"nodeadkeys\"\n", {"us", ""}},
      {"XKBLAYOUT=\"\"\n", {"us", ""}},
      {"XKBLAYOUT=\"$(reboot)\"\n", {"us", ""}},
  };
  for (const auto& [contents, name] : cases) {
    // The temporary stream truncates the file and closes it at the end of this statement, so the
    // next line reads these contents whole and nothing of the previous case.
    std::ofstream(file) << contents;
    EXPECT_EQ(SystemKeyboardLayout(file.c_str()), name) << contents;
  }
  ::unlink(file.c_str());
  // With the file gone the answer is the same us, not a failure.
  EXPECT_EQ(SystemKeyboardLayout(file.c_str()), (KeyboardLayoutName{"us", ""}));
  ::rmdir(folder);
}

}  // namespace
}  // namespace scanpipe::host
