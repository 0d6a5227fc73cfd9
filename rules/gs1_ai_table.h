#pragma once
// The GS1 Application Identifiers as the GS1 syntax dictionary describes them. The dictionary
// (gs1-syntax-dictionary.txt beside this file, Apache-2.0, its licence beside it) is built into
// the program as it stands and read on first use, so a new release of it is one file replaced.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scanpipe::rules {

// The checks of a component this reader makes; the dictionary's other checks are not made.
namespace gs1_check {
inline constexpr std::uint8_t kCheckDigit = 0x01;  // csum: the GS1 modulo-10 check digit last
inline constexpr std::uint8_t kDayZero = 0x02;     // yymmd0: YYMMDD, day 00 for a whole month
inline constexpr std::uint8_t kDate = 0x04;        // yymmdd
inline constexpr std::uint8_t kLongDate = 0x08;    // yyyymmdd
}  // namespace gs1_check

struct Gs1Component {
  char charset = 'N';  // N digits, X CSET 82, Y CSET 39, Z base64url
  std::uint8_t shortest = 1;
  std::uint8_t longest = 1;
  bool optional = false;  // "[...]": may be left out once the data has ended
  std::uint8_t checks = 0;
};

struct Gs1Ai {
  std::string first;  // "3100" of the range 3100-3105; the AI itself when alone
  std::string last;
  bool predefinedLength = false;  // "*": never followed by a separator
  bool linkAttribute = false;     // "?": may be a GS1 Digital Link query attribute
  bool linkKey = false;           // dlpkey: a GS1 Digital Link primary key
  // dlpkey=22,10,21|235: the qualifiers' orders a key may have, one list per alternative.
  std::vector<std::vector<std::string>> linkQualifiers;
  std::vector<Gs1Component> components;
  std::string title;

  // The data's length when every component is of one length and none optional; else 0.
  std::size_t FixedLength() const;
};

// The dictionary's entries, or the first line that does not read as one, with its number.
std::variant<std::vector<Gs1Ai>, std::string> ReadGs1Dictionary(std::string_view text);

// The built-in dictionary's entries.
const std::vector<Gs1Ai>& Gs1Table();
// The entry of the AI that starts `data` (AIs are prefix-free: at most one matches), with the
// AI's length in digits; null when none does.
const Gs1Ai* Gs1AiAtStart(std::string_view data, std::size_t& aiLength);

}  // namespace scanpipe::rules
