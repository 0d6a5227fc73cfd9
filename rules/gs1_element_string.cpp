#include "rules/gs1_element_string.h"

#include <array>
#include <cctype>

#include "rules/gs1_ai_table.h"

namespace scanpipe::rules {

namespace {

// The AIM identifiers of the symbologies that carry GS1 element strings; each implies the
// leading FNC1.
constexpr std::array<std::string_view, 5> kGs1SymbologyIds = {"]C1", "]e0", "]d2", "]Q3", "]J1"};
constexpr std::size_t kSymbologyIdLength = 3;

constexpr std::string_view kCset82 =
    "!\"%&'()*+,-./0123456789:;<=>?ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kCset39 = "#-/0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kBase64Url = "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";

bool InCharset(char charset, char c) {
  switch (charset) {
    case 'N': return c >= '0' && c <= '9';
    case 'X': return kCset82.find(c) != std::string_view::npos;
    case 'Y': return kCset39.find(c) != std::string_view::npos;
    default: return kBase64Url.find(c) != std::string_view::npos;
  }
}

// The GS1 modulo-10 check digit: weights 3 and 1 from the right, the check digit itself last.
bool CheckDigitHolds(std::string_view digits) {
  int sum = 0;
  int weight = 3;
  for (std::size_t i = digits.size() - 1; i-- > 0;) {
    sum += (digits[i] - '0') * weight;
    weight = 4 - weight;
  }
  return (10 - sum % 10) % 10 == digits.back() - '0';
}

int Number(std::string_view digits) {
  int value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

// YYMMDD or YYYYMMDD; a day of 00 stands for the whole month where `dayZero` allows it. YY is
// placed within the 50 years ahead and 49 behind, as GS1 reads it; only its leap year matters.
bool DateHolds(std::string_view date, bool dayZero) {
  const int year = Number(date.substr(0, date.size() - 4));
  const int month = Number(date.substr(date.size() - 4, 2));
  const int day = Number(date.substr(date.size() - 2));
  if (month < 1 || month > 12) return false;
  if (day == 0) return dayZero;
  static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Two digits: 00 is a leap year (2000), as every other multiple of 4 in the window is.
  const bool leap = date.size() == 6 ? year % 4 == 0 : (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= (month == 2 && !leap ? 28 : kDays[static_cast<std::size_t>(month - 1)]);
}

std::string ComponentProblem(const Gs1Component& component, std::string_view part) {
  for (const char c : part) {
    if (!InCharset(component.charset, c)) {
      return component.charset == 'N' ? "holds a character that is not a digit" : "holds a character GS1 does not allow";
    }
  }
  if ((component.checks & gs1_check::kCheckDigit) != 0 && !CheckDigitHolds(part)) return "has a wrong check digit";
  if ((component.checks & gs1_check::kDayZero) != 0 && !DateHolds(part, true)) return "is no date YYMMDD";
  if ((component.checks & gs1_check::kDate) != 0 && !DateHolds(part, false)) return "is no date YYMMDD";
  if ((component.checks & gs1_check::kLongDate) != 0 && !DateHolds(part, false)) return "is no date YYYYMMDD";
  return {};
}

std::string DataProblem(const Gs1Ai& entry, std::string_view data) {
  for (const Gs1Component& component : entry.components) {
    if (data.empty() && component.optional) break;
    if (data.size() < component.shortest) return data.empty() ? "is empty" : "is too short";
    // Only the last component may vary in length, so a variable one takes the rest.
    const std::size_t length = std::min<std::size_t>(data.size(), component.longest);
    if (std::string problem = ComponentProblem(component, data.substr(0, length)); !problem.empty()) return problem;
    data.remove_prefix(length);
  }
  return data.empty() ? std::string() : "is too long";
}

}  // namespace

std::string Gs1DataProblem(std::string_view ai, std::string_view data) {
  std::size_t aiLength = 0;
  const Gs1Ai* entry = Gs1AiAtStart(ai, aiLength);
  if (entry == nullptr || aiLength != ai.size()) return "is no AI GS1 knows";
  return DataProblem(*entry, data);
}

Gs1Reading ReadGs1ElementString(std::string_view field) {
  Gs1Reading reading;
  auto refuse = [&reading](std::string problem) {
    reading.elements.clear();
    reading.problem = std::move(problem);
    return reading;
  };
  if (field.starts_with(']')) {
    const std::string_view id = field.substr(0, kSymbologyIdLength);
    bool known = false;
    for (const std::string_view gs1 : kGs1SymbologyIds) known = known || id == gs1;
    if (!known) return refuse("the symbology identifier " + std::string(id) + " is not one of GS1's");
    field.remove_prefix(kSymbologyIdLength);
  }
  // A leading FNC1 sent as GS, as some scanners send the implied one.
  if (field.starts_with(kGroupSeparator)) field.remove_prefix(1);
  if (field.empty()) return refuse("holds no element");
  while (!field.empty()) {
    std::size_t aiLength = 0;
    const Gs1Ai* entry = Gs1AiAtStart(field, aiLength);
    if (entry == nullptr) {
      std::size_t digits = 0;
      while (digits < field.size() && digits < 4 && std::isdigit(static_cast<unsigned char>(field[digits]))) ++digits;
      if (digits < 2) return refuse("holds no AI where one should start");
      return refuse("holds an AI GS1 does not know at " + std::string(field.substr(0, digits)));
    }
    Gs1Element& element = reading.elements.emplace_back();
    element.ai = std::string(field.substr(0, aiLength));
    field.remove_prefix(aiLength);
    std::size_t length = entry->FixedLength();
    if (length != 0) {
      if (field.size() < length || field.substr(0, length).find(kGroupSeparator) != std::string_view::npos) {
        return refuse("(" + element.ai + ") is cut off: it wants " + std::to_string(length) + " characters");
      }
    } else {
      length = std::min(field.find(kGroupSeparator), field.size());
    }
    element.data = std::string(field.substr(0, length));
    field.remove_prefix(length);
    if (std::string problem = DataProblem(*entry, element.data); !problem.empty()) {
      return refuse("(" + element.ai + ") " + element.data + " " + problem);
    }
    // A separator after a fixed-length AI, or at the very end, is needless but harmless.
    if (field.starts_with(kGroupSeparator)) field.remove_prefix(1);
  }
  return reading;
}

}  // namespace scanpipe::rules
