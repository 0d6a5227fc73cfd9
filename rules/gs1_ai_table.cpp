#include "rules/gs1_ai_table.h"

#include <cctype>

#include "rules/gs1_dictionary_text.h"

namespace scanpipe::rules {

namespace {

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// "N13", "X..20", "[N..12]", each followed by its checks: "N13,csum,gcppos1", "[X1],hyphen".
bool ReadComponent(std::string_view word, Gs1Component& component) {
  std::vector<std::string_view> parts = Split(word, ',');
  std::string_view type = parts.front();
  if (type.starts_with('[')) {
    if (!type.ends_with(']')) return false;
    component.optional = true;
    type = type.substr(1, type.size() - 2);
  }
  if (type.size() < 2 || std::string_view("NXYZ").find(type[0]) == std::string_view::npos) return false;
  component.charset = type[0];
  std::string_view length = type.substr(1);
  const bool variable = length.starts_with("..");
  if (variable) length.remove_prefix(2);
  if (!AllDigits(length) || length.size() > 2) return false;
  const int longest = std::stoi(std::string(length));
  if (longest == 0) return false;
  component.longest = static_cast<std::uint8_t>(longest);
  component.shortest = variable ? 1 : component.longest;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (parts[i] == "csum") component.checks |= gs1_check::kCheckDigit;
    if (parts[i] == "yymmd0") component.checks |= gs1_check::kDayZero;
    if (parts[i] == "yymmdd") component.checks |= gs1_check::kDate;
    if (parts[i] == "yyyymmdd") component.checks |= gs1_check::kLongDate;
  }
  return true;
}

bool ReadAis(std::string_view word, Gs1Ai& ai) {
  const std::size_t dash = word.find('-');
  ai.first = std::string(word.substr(0, dash));
  ai.last = dash == std::string_view::npos ? ai.first : std::string(word.substr(dash + 1));
  return AllDigits(ai.first) && ai.first.size() >= 2 && ai.first.size() <= 4 && ai.last.size() == ai.first.size() &&
         AllDigits(ai.last) && ai.first <= ai.last;
}

void ReadAttribute(std::string_view word, Gs1Ai& ai) {
  if (word == "dlpkey") {
    ai.linkKey = true;
  } else if (word.starts_with("dlpkey=")) {
    ai.linkKey = true;
    for (const std::string_view alternative : Split(word.substr(7), '|')) {
      std::vector<std::string>& order = ai.linkQualifiers.emplace_back();
      for (const std::string_view qualifier : Split(alternative, ',')) order.emplace_back(qualifier);
    }
  }
}

// One entry: AIs, flags, components, attributes, "# title".
bool ReadEntry(std::string_view line, Gs1Ai& ai) {
  const std::size_t hash = line.find('#');
  if (hash != std::string_view::npos) {
    std::string_view title = line.substr(hash + 1);
    while (!title.empty() && title.front() == ' ') title.remove_prefix(1);
    while (!title.empty() && (title.back() == ' ' || title.back() == '\r')) title.remove_suffix(1);
    ai.title = std::string(title);
    line = line.substr(0, hash);
  }
  std::vector<std::string_view> words;
  for (const std::string_view word : Split(line, ' ')) {
    if (!word.empty() && word != "\r" && word != "\t") words.push_back(word);
  }
  if (words.size() < 2 || !ReadAis(words[0], ai)) return false;
  std::size_t at = 1;
  if (words[at].find_first_not_of("*?") == std::string_view::npos) {
    ai.predefinedLength = words[at].find('*') != std::string_view::npos;
    ai.linkAttribute = words[at].find('?') != std::string_view::npos;
    ++at;
  }
  for (; at < words.size() && words[at].find('=') == std::string_view::npos && words[at] != "dlpkey"; ++at) {
    if (!ReadComponent(words[at], ai.components.emplace_back())) return false;
  }
  for (; at < words.size(); ++at) ReadAttribute(words[at], ai);
  return !ai.components.empty();
}

}  // namespace

std::size_t Gs1Ai::FixedLength() const {
  std::size_t length = 0;
  for (const Gs1Component& component : components) {
    if (component.optional || component.shortest != component.longest) return 0;
    length += component.longest;
  }
  return length;
}

std::variant<std::vector<Gs1Ai>, std::string> ReadGs1Dictionary(std::string_view text) {
  std::vector<Gs1Ai> table;
  std::size_t number = 0;
  for (const std::string_view line : Split(text, '\n')) {
    ++number;
    const std::size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string_view::npos || line[start] == '#') continue;
    Gs1Ai ai;
    if (!ReadEntry(line, ai)) return "line " + std::to_string(number) + " is no AI entry: " + std::string(line);
    table.push_back(std::move(ai));
  }
  return table;
}

const std::vector<Gs1Ai>& Gs1Table() {
  static const std::vector<Gs1Ai> table = [] {
    auto read = ReadGs1Dictionary(kGs1DictionaryText);
    // The dictionary is the build's own file, and a test reads it whole.
    return std::holds_alternative<std::vector<Gs1Ai>>(read) ? std::get<std::vector<Gs1Ai>>(std::move(read))
                                                          : std::vector<Gs1Ai>{};
  }();
  return table;
}

const Gs1Ai* Gs1AiAtStart(std::string_view data, std::size_t& aiLength) {
  for (const Gs1Ai& ai : Gs1Table()) {
    const std::size_t length = ai.first.size();
    if (data.size() < length) continue;
    const std::string_view code = data.substr(0, length);
    if (AllDigits(code) && ai.first <= code && code <= ai.last) {
      aiLength = length;
      return &ai;
    }
  }
  return nullptr;
}

}  // namespace scanpipe::rules
