#include "rules/gs1_formats.h"

#include <algorithm>
#include <cctype>

#include "rules/gs1_ai_table.h"

namespace scanpipe::rules {

namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

const Gs1Ai* EntryOf(std::string_view ai) {
  std::size_t length = 0;
  const Gs1Ai* entry = Gs1AiAtStart(ai, length);
  return entry != nullptr && length == ai.size() ? entry : nullptr;
}

bool Unreserved(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

std::string PercentEncoded(std::string_view data) {
  std::string text;
  for (const char c : data) {
    if (Unreserved(c)) {
      text += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      (text += '%') += kHexDigits[byte >> 4];
      text += kHexDigits[byte & 0x0F];
    }
  }
  return text;
}

std::optional<std::string> PercentDecoded(std::string_view text) {
  std::string data;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      data += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const std::size_t high = kHexDigits.find(static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1]))));
    const std::size_t low = kHexDigits.find(static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 2]))));
    if (high == std::string_view::npos || low == std::string_view::npos) return std::nullopt;
    data += static_cast<char>(high << 4 | low);
    i += 2;
  }
  return data;
}

bool Valid(const std::vector<Gs1Element>& elements) {
  if (elements.empty()) return false;
  return std::all_of(elements.begin(), elements.end(),
                     [](const Gs1Element& element) { return Gs1DataProblem(element.ai, element.data).empty(); });
}

std::optional<std::vector<Gs1Element>> ElementsOfLink(std::string_view text) {
  if (!text.starts_with(kDigitalLinkStart) || !text.substr(kDigitalLinkStart.size()).starts_with('/')) return std::nullopt;
  text.remove_prefix(kDigitalLinkStart.size() + 1);
  const std::size_t question = text.find('?');
  std::string_view path = text.substr(0, question);
  std::string_view query = question == std::string_view::npos ? std::string_view() : text.substr(question + 1);
  std::vector<Gs1Element> elements;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::size_t end = std::min(path.find('/', slash + 1), path.size());
    std::optional<std::string> data = PercentDecoded(path.substr(slash + 1, end - slash - 1));
    if (!data) return std::nullopt;
    elements.push_back({std::string(path.substr(0, slash)), std::move(*data)});
    path.remove_prefix(std::min(end + 1, path.size()));
  }
  while (!query.empty()) {
    const std::size_t amp = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::optional<std::string> data = PercentDecoded(pair.substr(equals + 1));
    if (!data) return std::nullopt;
    elements.push_back({std::string(pair.substr(0, equals)), std::move(*data)});
    query.remove_prefix(std::min(amp + 1, query.size()));
  }
  if (!Valid(elements)) return std::nullopt;
  return elements;
}

// "(AI)data(AI)data...", a "(" of the data written "\\(" (no GS1 character set has "\\").
std::optional<std::vector<Gs1Element>> ElementsOfHuman(std::string_view text) {
  std::vector<Gs1Element> elements;
  while (!text.empty()) {
    const std::size_t close = text.find(')');
    if (text.front() != '(' || close == std::string_view::npos) return std::nullopt;
    Gs1Element& element = elements.emplace_back();
    element.ai = std::string(text.substr(1, close - 1));
    text.remove_prefix(close + 1);
    while (!text.empty() && text.front() != '(') {
      if (text.front() == '\\' && text.size() > 1 && text[1] == '(') text.remove_prefix(1);
      element.data += text.front();
      text.remove_prefix(1);
    }
  }
  if (!Valid(elements)) return std::nullopt;
  return elements;
}

}  // namespace

std::string HumanText(const std::vector<Gs1Element>& elements) {
  std::string text;
  for (const Gs1Element& element : elements) {
    ((text += '(') += element.ai) += ')';
    // A bracket of the data is escaped, as in GS1's bracketed syntax, so that the text reads back.
    for (const char c : element.data) {
      if (c == '(') text += '\\';
      text += c;
    }
  }
  return text;
}

std::optional<std::string> DigitalLinkText(const std::vector<Gs1Element>& elements) {
  const auto key = std::find_if(elements.begin(), elements.end(), [](const Gs1Element& element) {
    const Gs1Ai* entry = EntryOf(element.ai);
    return entry != nullptr && entry->linkKey;
  });
  if (key == elements.end()) return std::nullopt;
  std::vector<bool> placed(elements.size(), false);
  placed[static_cast<std::size_t>(key - elements.begin())] = true;
  std::string text = std::string(kDigitalLinkStart) + "/" + key->ai + "/" + PercentEncoded(key->data);
  // The first order that any present qualifier belongs to; qualifiers of the others are not mixed in.
  for (const std::vector<std::string>& order : EntryOf(key->ai)->linkQualifiers) {
    bool any = false;
    for (const std::string& qualifier : order) {
      for (std::size_t i = 0; i < elements.size(); ++i) {
        if (placed[i] || elements[i].ai != qualifier) continue;
        placed[i] = any = true;
        (text += "/" + elements[i].ai + "/") += PercentEncoded(elements[i].data);
        break;
      }
    }
    if (any) break;
  }
  char separator = '?';
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (placed[i]) continue;
    if (!EntryOf(elements[i].ai)->linkAttribute) return std::nullopt;
    ((text += separator) += elements[i].ai + "=") += PercentEncoded(elements[i].data);
    separator = '&';
  }
  return text;
}

std::optional<std::vector<Gs1Element>> ElementsOfDelivered(Gs1Format format, std::string_view text) {
  switch (format) {
    case Gs1Format::kBracketedRaw: {
      Gs1Reading reading = ReadGs1ElementString(text);
      if (!reading.problem.empty()) return std::nullopt;
      return std::move(reading.elements);
    }
    case Gs1Format::kDigitalLink: return ElementsOfLink(text);
    default: return ElementsOfHuman(text);
  }
}

}  // namespace scanpipe::rules
