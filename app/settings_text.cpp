/*
 * Checks a serial settings text field by field, so that a message can quote the bad part, and
 * works out the speed and the UART base rate the text asks for. SettingsProblem splits the text
 * with SettingsFields, tests the first four fields by position and the rest as options, and only
 * then hands the text to ParsePortOptions. UartBaseRateFor goes through SpeedOf and InSpeedTable
 * and looks at the first field alone.
 */
#include "app/settings_text.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <vector>

#include "app/capture_settings.h"
#include "core/com_port.h"
#include "core/text.h"
#include "serial/port_options.h"
#include "serial/serial_port.h"

namespace scanpipe::app {

namespace {

constexpr std::uint32_t kLargestNumber = 65535;
constexpr std::uint32_t kSpeedUnit = 5;  // the speed table holds speeds divided by this

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

std::string_view Trimmed(std::string_view field) {
  constexpr std::string_view kBlanks = " \t\n";
  const std::size_t first = field.find_first_not_of(kBlanks);
  // A field of blanks alone ends here; substr would throw if it were given npos as its start.
  if (first == std::string_view::npos) return {};
  return field.substr(first, field.find_last_not_of(kBlanks) - first + 1);
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string Quoted(std::string_view field) { return std::string("\"").append(field).append("\""); }

// The run time reads a number until the digit that takes it above 65535; a digit after that
// one is left over, and a fault.
bool NumberFits(std::string_view digits) {
  // Expects digits only. "65536" passes, as its last digit is the one that goes above the limit;
  // "655360" has a digit left over and fails. Stopping there also keeps value from overflowing.
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    value = value * 10 + static_cast<std::uint32_t>(digits[i] - '0');
    if (value > kLargestNumber) return i + 1 == digits.size();
  }
  return true;
}

// Any rate of bits per second a 32-bit field holds; the device's driver says which it takes.
bool IsSpeed(std::string_view field) {
  // 4294967295 has ten digits, so longer texts are refused before stoull could throw on them.
  // Leading zeros count towards the ten.
  constexpr std::size_t kMostDigits = 10;
  if (!AllDigits(field) || field.size() > kMostDigits) return false;
  const unsigned long long speed = std::stoull(std::string(field));
  return speed > 0 && speed <= UINT32_MAX;
}

std::string OptionProblem(std::string_view option) {
  const std::string name = Upper(option.substr(0, 2));
  // substr(2) throws on a one-character option, hence the size test. "cs500" splits into the name
  // CS and the number 500.
  const std::string_view number = option.size() > 2 ? option.substr(2) : std::string_view{};
  const bool timed = name == "CS" || name == "DS" || name == "CD";
  const bool plain = name == "RS" || name == "LF" || name == "PE" || name == "TD";
  if (option.size() >= 2 && plain && number.empty()) return {};
  if (option.size() >= 2 && timed && (number.empty() || (AllDigits(number) && NumberFits(number)))) return {};
  return Quoted(option) + " is not an option (rs, cs, ds, cd with milliseconds up to 65535, lf, pe, td)";
}

std::string_view SpeedField(std::string_view text) { return Trimmed(text.substr(0, text.find(','))); }

}  // namespace

bool InSpeedTable(std::uint32_t speed) {
  for (const std::uint16_t entry : speedTable) {
    // 115200 would not fit a 16-bit entry, but 115200 / 5 = 23040 does; the product is 32 bits
    // wide.
    if (speed == entry * kSpeedUnit) return true;
  }
  return false;
}

std::uint32_t SpeedOf(std::string_view text) {
  const std::string_view speed = SpeedField(text);
  return IsSpeed(speed) ? static_cast<std::uint32_t>(std::stoull(std::string(speed))) : 0;
}

std::uint32_t UartBaseRateFor(std::string_view text) {
  const std::uint32_t speed = SpeedOf(text);
  // No usable speed and a speed from the table both give 115200; 230400, beyond the table, comes
  // back as it is.
  return speed == 0 || InSpeedTable(speed) ? kDivisorOneSpeed : speed;
}

std::vector<std::string_view> SettingsFields(std::string_view text) {
  // The fields are views into the caller's text, which must outlive them. An empty text gives one
  // empty field, and a comma at the end adds an empty last one.
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    fields.push_back(Trimmed(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return fields;
}

std::string SettingsProblem(std::string_view text) {
  const std::vector<std::string_view> fields = SettingsFields(text);
  // A field beyond the end reads as empty, so a left-out field and a missing one both skip their
  // check below.
  const auto at = [&](std::size_t i) { return i < fields.size() ? fields[i] : std::string_view{}; };
  const std::string_view speed = at(0), parity = at(1), dataBits = at(2), stopBits = at(3);
  if (!speed.empty() && !IsSpeed(speed)) return Quoted(speed) + " is not a speed (baud, such as 9600 or 230400)";
  const bool parityKnown = parity.size() == 1 && std::string_view("nNeEoOmMsS").find(parity[0]) != std::string_view::npos;
  if (!parity.empty() && !parityKnown) return Quoted(parity) + " is not a parity (n, e, o, m, s)";
  if (!dataBits.empty() && (dataBits.size() != 1 || dataBits[0] < '5' || dataBits[0] > '8')) {
    return Quoted(dataBits) + " is not a number of data bits (5, 6, 7, 8)";
  }
  if (!stopBits.empty() && stopBits != "1" && stopBits != "2") {
    return Quoted(stopBits) + " is not a number of stop bits (1, 2)";
  }
  for (std::size_t i = 4; i < fields.size(); ++i) {
    // The first four fields may be empty, options may not: "9600,n,8,1," has an empty fifth field
    // and is refused.
    if (fields[i].empty()) return "an option is empty (two commas in a row, or one at the end)";
    if (std::string problem = OptionProblem(fields[i]); !problem.empty()) return problem;
  }
  // The run time's parser has the last word: what it refuses would end the run with error 64.
  PortSettings settings;
  if (!ParsePortOptions(TextOf(Upper(PortOptionText(text))), settings)) return Quoted(text) + " is not a port option text";
  return {};
}

}  // namespace scanpipe::app
