// The message of a spooled field: fixed keys in a fixed order, an id that names the host, the
// port, the spool and the entry, the completion time as the entry keeps it, and the field decoded
// from code page 437 and escaped so that no byte of it can break the JSON.

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/host/spool/field_message.h"
#include "platform/host/spool/json_text.h"

namespace scanpipe::host {
namespace {

TEST(FieldMessageTest, TheFieldDecodedAndEscaped) {
  struct Case {
    std::string field;  // code page 437
    const char* json;
  };
  const Case cases[] = {
      {"4006381333931", R"("4006381333931")"},
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\SCAN", R"("C:\\SCAN")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\x01\x09\x0a\x0d\x1b\x1f", R"("\u0001\u0009\u000a\u000d\u001b\u001f")"},
      {"\x7f", R"("\u007f")"},
      {" ~/", R"(" ~/")"},
      {"M\x81nchen", "\"M\u00fcnchen\""},
      {"\x9b\xe1\xfe\xff", "\"\u00a2\u00df\u25a0\u00a0\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    SpoolEntry entry{7, {}, c.field};
    const std::string message = FieldMessage({"till-3", "COM1", "/dev/ttyUSB0", "0123456789abcdef"}, entry);
    const std::size_t at = message.find(",\"field\":");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(message.substr(at + 9), std::string(c.json).append("}"));
  }
}

// A UTF-8 device's "é" arrives as "é" by default, not as two code page 437 glyphs; a field that
// is not UTF-8 is read as code page 437 then, and the message is UTF-8 whatever the charset.
TEST(FieldMessageTest, TheFieldReadInItsCharset) {
  struct Case {
    std::string field;
    FieldCharset charset;
    const char* text;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", FieldCharset::kAuto, "caf\u00e9"},
      {"caf\xC3\xA9", FieldCharset::kCodePage437, "caf\u251c\u2310"},
      {"caf\xC3\xA9", FieldCharset::kLatin1, "caf\u00c3\u00a9"},
      {"caf\xC3\xA9", FieldCharset::kUtf8, "caf\u00e9"},
      {"M\x81nchen", FieldCharset::kAuto, "M\u00fcnchen"},
      {"M\x81nchen", FieldCharset::kUtf8, "M\ufffdnchen"},
      {"\xC3", FieldCharset::kAuto, "\u251c"},  // cut off: not UTF-8
      {"\xE9", FieldCharset::kLatin1, "\u00e9"},
      {"\xED\xA0\x80", FieldCharset::kUtf8, "\ufffd\ufffd\ufffd"},  // a surrogate
      {"\xF0\x9F\x98\x80", FieldCharset::kAuto, "\U0001f600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SpoolEntry entry{7, {}, c.field};
    MessageSource source{"till-3", "COM1", "/dev/ttyUSB0", "0123456789abcdef"};
    source.charset = c.charset;
    const std::string message = FieldMessage(source, entry);
    EXPECT_TRUE(IsUtf8(message));
    EXPECT_EQ(message.substr(message.find(",\"field\":") + 9), std::string("\"").append(c.text).append("\"}"));
  }
}

TEST(FieldMessageTest, KeysInTheirOrderWithTheIdAndTheCompletionTime) {
  const SpoolEntry entry{42, {2026, 12, 24, 10, 15, 3, 7, -330}, "4006381333931"};
  EXPECT_EQ(FieldMessage({"till-3", "COM2", "rfc2217://[::1]:2217", "0123456789abcdef"}, entry),
            R"({"id":"till-3/COM2/0123456789abcdef/42","seq":42,"time":"2026-12-24T10:15:03.007-05:30",)"
            R"("port":"COM2","device":"rfc2217://[::1]:2217","field":"4006381333931"})");
  EXPECT_EQ(FieldMessageId({"till-3", "COM2", "", "0123456789abcdef"}, 18446744073709551615u),
            "till-3/COM2/0123456789abcdef/18446744073709551615");
  // A device path is the user's: escaped as well.
  const std::string message = FieldMessage({"h", "COM1", "/tmp/a\"b\\c", "id"}, entry);
  EXPECT_NE(message.find(R"("device":"/tmp/a\"b\\c")"), std::string::npos);
}

// A record read back from a damaged spool may carry any time: it is written out whole, and
// nothing beyond it goes into the message.
TEST(FieldMessageTest, ATimeOfAnyValuesWrittenWhole) {
  const SpoolEntry entry{1, {INT32_MIN, INT32_MAX, -1, 99999, 0, 0, -5, INT32_MIN}, "x"};
  const std::string message = FieldMessage({"h", "COM1", "d", "id"}, entry);
  EXPECT_NE(message.find(R"("time":"-2147483648-2147483647--1T99999:00:00.-05-35791394:08","port")"), std::string::npos)
      << message;
}

}  // namespace
}  // namespace scanpipe::host
