#pragma once
// What --gs1 delivers of a valid element string, and the elements read back from what it
// delivered (for the gs1 object of a published message, made from the spooled field alone).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/gs1_element_string.h"

namespace scanpipe::rules {

enum class Gs1Format : std::uint8_t {
  kHuman,         // (01)09506000134352(17)201225(10)ABC123; a "(" of the data as "\("
  kBracketedRaw,  // the field as it came, GS kept
  kDigitalLink,   // https://id.gs1.org/01/09506000134352/10/ABC123?17=201225
};

inline constexpr std::string_view kDigitalLinkStart = "https://id.gs1.org";

std::string HumanText(const std::vector<Gs1Element>& elements);
// The primary key (the first element whose AI is one), its qualifiers in the order the
// dictionary gives them, then every other element as a query attribute in the order read. An
// element string with no key, or with an element that may be neither, has no link: nothing.
std::optional<std::string> DigitalLinkText(const std::vector<Gs1Element>& elements);

// The elements of a field `format` made of them; nothing when the text is no such field.
std::optional<std::vector<Gs1Element>> ElementsOfDelivered(Gs1Format format, std::string_view text);

}  // namespace scanpipe::rules
