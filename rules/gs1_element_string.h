#pragma once
// A field read as a GS1 element string: an AIM symbology identifier at its start recognised and
// taken off, FNC1 as GS (1Dh) or as the identifier's implied leading FNC1, then each Application
// Identifier with its data by the AI's length rule: one of a fixed length needs no separator, a
// variable one ends at GS or at the field's end. Each component's character set and length are
// checked, and its check digit and date where the dictionary gives it one.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scanpipe::rules {

inline constexpr char kGroupSeparator = '\x1d';  // FNC1 between elements

struct Gs1Element {
  std::string ai;
  std::string data;
  friend bool operator==(const Gs1Element&, const Gs1Element&) = default;
};

struct Gs1Reading {
  std::vector<Gs1Element> elements;
  std::string problem;  // empty: the field is a valid element string
};

Gs1Reading ReadGs1ElementString(std::string_view field);

// Why `data` is not valid for the AI that starts `aiAndData`'s entry (its components checked
// in turn); empty when it is. For a reader of another form of the same elements.
std::string Gs1DataProblem(std::string_view ai, std::string_view data);

}  // namespace scanpipe::rules
