// A name's ASCII bytes, DEL included, are the same in code page 437 and in UTF-8: they cross
// unchanged both ways; only the bytes from 80h up become other characters.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/files/code_page_437.h"

namespace scanpipe::host {
namespace {

TEST(NameBytesTest, AsciiBytesCrossUnchangedBothWays) {
  std::string ascii;
  for (int byte = 0x20; byte <= 0x7F; ++byte) ascii.push_back(static_cast<char>(byte));
  EXPECT_EQ(Cp437ToUtf8(ascii), ascii);
  EXPECT_EQ(Utf8ToCp437(ascii), ascii);
  EXPECT_EQ(Cp437ToUtf8("\x80"), "\xC3\x87");  // the first byte that becomes a character of its own
}

}  // namespace
}  // namespace scanpipe::host
