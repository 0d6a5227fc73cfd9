#include "app/command_options.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <utility>
#include <variant>

#include "app/device_word.h"
#include "app/port_device.h"
#include "app/send_text.h"
#include "app/settings_text.h"
#include "platform/host/publish/broker_url.h"

namespace scanpipe::app {

namespace {

// A day is far beyond any scanner's pause; a longer wait is no time-out at all.
constexpr double kLongestTimeout = 86'400.0;

struct Option {
  char shortName;  // 0: none
  std::string_view longName;
  bool takesValue;
  // Gives an error text for a bad value, or empty.
  std::function<std::string(CommandOptions&, const std::string&)> apply;
  // A value only after '=' (--keys=x11); alone, the option has its default.
  bool valueAfterEqualsOnly = false;
};

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    // The cast matters: isdigit is undefined for a negative char, which bytes above 7Fh can be.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string ApplyPort(CommandOptions& options, const std::string& value) {
  // The first = splits the word, so a device path may hold more of them.
  const std::size_t equals = value.find('=');
  const std::string port = value.substr(0, equals);
  // The length is tested before the four characters are read. The missing = needs its own test,
  // since substr then returns the whole word and a bare COM1 would look like a good port.
  if (equals == std::string::npos || port.size() != 4 ||
      std::toupper(static_cast<unsigned char>(port[0])) != 'C' ||
      std::toupper(static_cast<unsigned char>(port[1])) != 'O' ||
      std::toupper(static_cast<unsigned char>(port[2])) != 'M' || port[3] < '1' || port[3] > '4') {
    return "--port wants COMn=DEVICE with n from 1 to 4, not \"" + value + "\"";
  }
  const std::string device = value.substr(equals + 1);
  if (std::string problem = PortDeviceProblem(device); !problem.empty()) return "--port " + value + ": " + problem;
  // A later --port for the same port replaces the earlier one.
  options.portDevices[port[3] - '0'] = device;
  return {};
}

// ser2net's 9600n81: the speed, then the parity, data and stop bits run together.
std::optional<std::string> Ser2netSettings(const std::string& value) {
  std::size_t digits = 0;
  while (digits < value.size() && std::isdigit(static_cast<unsigned char>(value[digits]))) ++digits;
  if (digits == 0 || value.size() != digits + 3) return std::nullopt;
  const char parity = static_cast<char>(std::tolower(static_cast<unsigned char>(value[digits])));
  const char data = value[digits + 1];
  const char stop = value[digits + 2];
  // The fields' own values are the option text's to check, which names the bad one.
  if (!std::isalpha(static_cast<unsigned char>(parity)) || !std::isdigit(static_cast<unsigned char>(data)) ||
      !std::isdigit(static_cast<unsigned char>(stop))) {
    return std::nullopt;
  }
  return value.substr(0, digits) + "," + parity + "," + data + "," + stop;
}

std::string ApplySettings(CommandOptions& options, const std::string& given) {
  const std::string value = Ser2netSettings(given).value_or(given);
  if (value.empty()) return "--settings wants the port's option text, such as 4800,e,7,1";
  if (std::string problem = SettingsProblem(value); !problem.empty()) return "--settings: " + problem;
  options.settings = value;
  return {};
}

std::string ApplyFlow(CommandOptions& options, const std::string& value) {
  using host::FlowControl;
  static constexpr std::pair<std::string_view, FlowControl> kNames[] = {
      {"none", FlowControl::kNone}, {"rtscts", FlowControl::kRtsCts}, {"xonxoff", FlowControl::kXonXoff}};
  for (const auto& [name, flow] : kNames) {
    if (value == name) {
      options.flow = flow;
      return {};
    }
  }
  return std::string("--flow wants none, rtscts or xonxoff, not \"").append(value).append("\"");
}

std::string ApplyBaud(CommandOptions& options, const std::string& value) {
  if (!AllDigits(value)) return "--baud wants a speed in bits per second, such as 9600, not \"" + value + "\"";
  return ApplySettings(options, value);
}

std::string ApplyTimestamp(CommandOptions& options, const std::string& value) {
  static constexpr std::pair<std::string_view, TimestampForm> kNames[] = {{"", TimestampForm::kLocal},
                                                                          {"local", TimestampForm::kLocal},
                                                                          {"utc", TimestampForm::kUtc},
                                                                          {"epoch", TimestampForm::kEpoch},
                                                                          {"delta", TimestampForm::kDelta}};
  for (const auto& [name, form] : kNames) {
    if (value == name) {
      options.timestamp = true;
      options.timestampForm = form;
      return {};
    }
  }
  return "--timestamp wants local, utc, epoch or delta, not \"" + value + "\"";
}

// Digits with an optional fraction: no sign, exponent, "inf" or hexadecimal; 0 when malformed.
double SecondsOf(const std::string& value) {
  const std::size_t point = value.find('.');
  const std::string whole = value.substr(0, point);
  const std::string fraction = point == std::string::npos ? std::string("0") : value.substr(point + 1);
  const bool wellFormed = (whole.empty() || AllDigits(whole)) && (fraction.empty() || AllDigits(fraction)) &&
                          !(whole.empty() && fraction.empty());
  return wellFormed ? std::strtod(value.c_str(), nullptr) : 0.0;
}

std::string ApplyPoll(CommandOptions& options, const std::string& value) {
  const double seconds = SecondsOf(value);
  if (!(seconds > 0.0) || seconds > kLongestTimeout) {
    return "--poll wants seconds above 0 and up to 86400, such as 0.5, not \"" + value + "\"";
  }
  options.pollSeconds = seconds;
  return {};
}

std::string ApplyStable(CommandOptions& options, const std::string& value) {
  constexpr unsigned long kMost = 1000;
  if (!AllDigits(value) || value.size() > 4 || std::strtoul(value.c_str(), nullptr, 10) < 1 ||
      std::strtoul(value.c_str(), nullptr, 10) > kMost) {
    return "--stable wants a number of answers in a row from 1 to 1000, not \"" + value + "\"";
  }
  options.stableAnswers = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
  return {};
}

std::string ApplyTimeout(CommandOptions& options, const std::string& value) {
  // Digits with an optional fraction: no sign, exponent, "inf" or hexadecimal.
  const std::size_t point = value.find('.');
  const std::string whole = value.substr(0, point);
  // Without a point the fraction counts as 0 and the whole part decides. 5, 5. and .5 pass, a lone
  // point and 1.2.3 do not; an empty value gets through here but reads as 0 seconds and is refused
  // below.
  const std::string fraction = point == std::string::npos ? std::string("0") : value.substr(point + 1);
  const bool wellFormed = (whole.empty() || AllDigits(whole)) && (fraction.empty() || AllDigits(fraction)) &&
                          !(whole.empty() && fraction.empty());
  const double seconds = wellFormed ? std::strtod(value.c_str(), nullptr) : 0.0;
  if (!wellFormed || !(seconds > 0.0) || seconds > kLongestTimeout) {
    return "--timeout wants seconds above 0 and up to 86400, such as 0.5, not \"" + value + "\"";
  }
  options.timeoutSeconds = seconds;
  return {};
}

std::string ApplyCount(CommandOptions& options, const std::string& value) {
  constexpr unsigned long long kLargest = 0xFFFFFFFFULL;
  // Ten digits at most keep strtoull far from overflow, so the comparison is exact: 4294967295
  // passes and 4294967296 is refused.
  if (!AllDigits(value) || value.size() > 10 || std::strtoull(value.c_str(), nullptr, 10) > kLargest) {
    return "--count wants a number of fields from 0 to 4294967295, not \"" + value + "\"";
  }
  options.count = static_cast<std::uint32_t>(std::strtoull(value.c_str(), nullptr, 10));
  return {};
}

std::string ApplySend(CommandOptions& options, const std::string& value) {
  options.send = UnescapeSendText(value);
  if (!options.send || options.send->empty()) {
    return "--send wants the text to send, with \\r, \\n, \\t, \\\\ or \\xHH for a byte, not \"" + value + "\"";
  }
  return {};
}

std::string ApplyKeys(CommandOptions& options, const std::string& value) {
  using host::KeyBackEndKind;
  static constexpr std::pair<std::string_view, KeyBackEndKind> kNames[] = {{"", KeyBackEndKind::kAuto},
                                                                           {"auto", KeyBackEndKind::kAuto},
                                                                           {"wayland", KeyBackEndKind::kWayland},
                                                                           {"x11", KeyBackEndKind::kX11},
                                                                           {"uinput", KeyBackEndKind::kUinput}};
  for (const auto& [name, kind] : kNames) {
    if (value == name) {
      options.keys = true;
      options.keystrokes.kind = kind;
      return {};
    }
  }
  return "--keys wants auto, wayland, x11 or uinput, not \"" + value + "\"";
}

// Each --key-* option and --layout: its value, and a note that it was given.
std::function<std::string(CommandOptions&, const std::string&)> KeyOption(
    std::string_view name, std::string (*apply)(host::KeystrokeSettings&, const std::string&)) {
  return [name, apply](CommandOptions& options, const std::string& value) {
    std::string error = apply(options.keystrokes, value);
    if (options.keyOptionGiven.empty()) options.keyOptionGiven = std::string("--").append(name);
    return error;
  };
}

template <typename Value, std::size_t n>
std::string ApplyNamed(Value& field, const std::pair<std::string_view, Value> (&names)[n], const std::string& value,
                       std::string_view option) {
  for (const auto& [name, named] : names) {
    if (value == name) {
      field = named;
      return {};
    }
  }
  std::string list;
  for (std::size_t i = 0; i < n; ++i) list.append(i == 0 ? "" : i + 1 == n ? " or " : ", ").append(names[i].first);
  return std::string(option).append(" wants ").append(list).append(", not \"").append(value).append("\"");
}

std::string ApplyKeyEnd(host::KeystrokeSettings& keys, const std::string& value) {
  using host::LineEndKey;
  static constexpr std::pair<std::string_view, LineEndKey> kNames[] = {
      {"return", LineEndKey::kReturn}, {"tab", LineEndKey::kTab}, {"none", LineEndKey::kNone}};
  return ApplyNamed(keys.typing.plan.lineEnd, kNames, value, "--key-end");
}

std::string ApplyKeyCharset(host::KeystrokeSettings& keys, const std::string& value) {
  using host::KeyCharset;
  static constexpr std::pair<std::string_view, KeyCharset> kNames[] = {
      {"auto", KeyCharset::kAuto},
      {"cp437", KeyCharset::kCodePage437},
      {"latin1", KeyCharset::kLatin1},
      {"utf-8", KeyCharset::kUtf8}};
  return ApplyNamed(keys.typing.plan.charset, kNames, value, "--key-charset");
}

std::string ApplyKeyControl(host::KeystrokeSettings& keys, const std::string& value) {
  using host::ControlCharacterAction;
  if (value == "drop" || value == "refuse") {
    keys.typing.plan.control = value == "drop" ? ControlCharacterAction::kDrop : ControlCharacterAction::kRefuse;
    return {};
  }
  if (!host::IsKeyCombinationText(value)) {
    return "--key-control wants drop, refuse or a key such as ctrl+bracketright, not \"" + value + "\"";
  }
  keys.typing.plan.control = ControlCharacterAction::kTypeKey;
  keys.typing.plan.controlKey = value;
  return {};
}

std::string ApplyKeyDelay(host::KeystrokeSettings& keys, const std::string& value) {
  constexpr unsigned long kLongest = 1000;
  if (!AllDigits(value) || value.size() > 4 || std::strtoul(value.c_str(), nullptr, 10) > kLongest) {
    return "--key-delay wants milliseconds from 0 to 1000, not \"" + value + "\"";
  }
  keys.typing.delayAfterKey = std::chrono::milliseconds(std::strtoul(value.c_str(), nullptr, 10));
  return {};
}

std::string ApplyLayout(host::KeystrokeSettings& keys, const std::string& value) {
  keys.layout = host::ParseKeyboardLayoutName(value);
  if (!keys.layout) return "--layout wants LAYOUT or LAYOUT:VARIANT, such as de or ch:fr, not \"" + value + "\"";
  return {};
}

// The destination as the program reads it: the command after its last comma, upper-cased; empty
// when there is no comma (the screen).
std::string DestinationOf(const std::vector<std::string>& words) {
  std::string tail;
  for (const std::string& word : words) (tail.empty() ? tail : tail += ' ') += word;
  const std::size_t comma = tail.rfind(',');
  if (comma == std::string::npos) return {};
  std::string name = tail.substr(comma + 1);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// Typed keys go to the keyboard destination only, and the key options mean nothing without them.
std::string KeysProblem(const CommandOptions& options) {
  if (!options.keys) {
    return options.keyOptionGiven.empty() ? std::string() : options.keyOptionGiven + " is for typing keys: add --keys";
  }
  if (options.commandWords.empty()) return {};
  const std::string destination = DestinationOf(options.commandWords);
  if (destination == "KYB" || destination.starts_with("KYBD:")) return {};
  if (destination.empty()) return "--keys types into the focused application: give the destination KYB (COM1,KYB)";
  return "--keys types into the focused application: the destination must be KYB, not \"" + destination + "\"";
}

std::string ApplyPublish(CommandOptions& options, const std::string& value) {
  // The reason alone: the value may hold what a user mistook for the place of a password.
  const std::variant<host::BrokerUrl, std::string> parsed = host::ParseBrokerUrl(value);
  if (const std::string* reason = std::get_if<std::string>(&parsed)) return std::string("--publish: ").append(*reason);
  options.publish = value;
  return {};
}

std::string ApplySpool(CommandOptions& options, const std::string& value) {
  if (value.empty()) return "--spool wants the spool's folder";
  options.spool = value;
  return {};
}

std::string ApplyCharset(CommandOptions& options, const std::string& value) {
  using host::FieldCharset;
  static constexpr std::pair<std::string_view, FieldCharset> kNames[] = {{"cp437", FieldCharset::kCodePage437},
                                                                         {"latin1", FieldCharset::kLatin1},
                                                                         {"utf-8", FieldCharset::kUtf8},
                                                                         {"auto", FieldCharset::kAuto}};
  FieldCharset charset = FieldCharset::kAuto;
  std::string error = ApplyNamed(charset, kNames, value, "--charset");
  if (error.empty()) options.charset = charset;
  return error;
}

std::string ApplyPublishFormat(CommandOptions& options, const std::string& value) {
  static constexpr std::pair<std::string_view, bool> kNames[] = {{"json", false}, {"raw", true}};
  bool raw = false;
  std::string error = ApplyNamed(raw, kNames, value, "--publish-format");
  if (error.empty()) options.rawPayload = raw;
  return error;
}

std::string ApplyMetrics(CommandOptions& options, const std::string& value) {
  if (value.empty()) return "--metrics wants the file the metrics are kept in";
  options.metrics = value;
  return {};
}

std::string ApplyCaFile(CommandOptions& options, const std::string& value) {
  if (value.empty()) return "--cafile wants the file of CA certificates that vouch for the broker";
  options.caFile = value;
  return {};
}

std::string ApplyPasswordFile(CommandOptions& options, const std::string& value) {
  if (value.empty()) return "--password-file wants the file that holds the broker's password";
  options.passwordFile = value;
  return {};
}

// Each field rule in its place in the order; its text is checked as it is given.
std::function<std::string(CommandOptions&, const std::string&)> FieldRule(std::string_view name) {
  return [name](CommandOptions& options, const std::string& value) {
    rules::FieldRuleOption rule{std::string(name), value};
    std::string problem = rules::FieldRuleProblem(rule);
    if (problem.empty()) options.fieldRules.push_back(std::move(rule));
    return problem;
  };
}

std::string ApplyGs1Format(CommandOptions& options, const std::string& value) {
  using rules::Gs1Format;
  static constexpr std::pair<std::string_view, Gs1Format> kNames[] = {
      {"human", Gs1Format::kHuman}, {"bracketed-raw", Gs1Format::kBracketedRaw}, {"digital-link", Gs1Format::kDigitalLink}};
  Gs1Format format = Gs1Format::kHuman;
  std::string error = ApplyNamed(format, kNames, value, "--gs1-format");
  if (error.empty()) options.gs1Format = format;
  return error;
}

// The DOS form's one field is the DOS program's, byte for byte; rules need a capture (one that
// publishes is one too) or the device form.
std::string FieldRulesProblem(const CommandOptions& options) {
  const bool gs1 = std::any_of(options.fieldRules.begin(), options.fieldRules.end(),
                               [](const rules::FieldRuleOption& rule) { return rule.name == "gs1"; });
  if (options.gs1Format && !gs1) return "--gs1-format is for --gs1: add --gs1";
  if (options.fieldRules.empty() || options.commandWords.empty() || options.deviceForm || options.ShapesTransfer() ||
      options.publish) {
    return {};
  }
  return "--" + options.fieldRules.front().name +
         " applies in a capture (-n) or with a device's path (DEVICE [DESTINATION]); the one field of COMn[,destination]"
         " is the DOS program's";
}

// The member pointer is a template argument, so each flag gets a plain function with the signature
// apply expects.
template <bool CommandOptions::*flag>
std::string SetFlag(CommandOptions& options, const std::string&) {
  options.*flag = true;
  return {};
}

const std::vector<Option>& Options() {
  static const std::vector<Option> options = {
      {'h', "help", false, SetFlag<&CommandOptions::help>},
      {'V', "version", false, SetFlag<&CommandOptions::version>},
      {'l', "list", false, SetFlag<&CommandOptions::list>},
      {'p', "port", true, ApplyPort},
      {'s', "settings", true, ApplySettings},
      {'b', "baud", true, ApplyBaud},
      {'f', "flow", true, ApplyFlow},
      {'t', "timeout", true, ApplyTimeout},
      {'n', "count", true, ApplyCount},
      {'a', "append", false, SetFlag<&CommandOptions::append>},
      {'w', "whole-line", false, SetFlag<&CommandOptions::wholeLine>},
      {0, "lf", false, SetFlag<&CommandOptions::lineFeedEnds>},
      {0, "timestamp", false, ApplyTimestamp, /*valueAfterEqualsOnly=*/true},
      {0, "send", true, ApplySend},
      {'r', "reconnect", false, SetFlag<&CommandOptions::reconnect>},
      {0, "poll", true, ApplyPoll},
      {0, "stable", true, ApplyStable},
      {0, "changed", false, SetFlag<&CommandOptions::changedOnly>},
      {'q', "quiet", false, SetFlag<&CommandOptions::quiet>},
      {'k', "keys", false, ApplyKeys, /*valueAfterEqualsOnly=*/true},
      {0, "key-end", true, KeyOption("key-end", ApplyKeyEnd)},
      {0, "key-charset", true, KeyOption("key-charset", ApplyKeyCharset)},
      {0, "key-control", true, KeyOption("key-control", ApplyKeyControl)},
      {0, "key-delay", true, KeyOption("key-delay", ApplyKeyDelay)},
      {0, "layout", true, KeyOption("layout", ApplyLayout)},
      {0, "publish", true, ApplyPublish},
      {0, "spool", true, ApplySpool},
      {0, "password-file", true, ApplyPasswordFile},
      {0, "cafile", true, ApplyCaFile},
      {0, "flush", false, SetFlag<&CommandOptions::flush>},
      {0, "charset", true, ApplyCharset},
      {0, "publish-format", true, ApplyPublishFormat},
      {0, "match", true, FieldRule("match")},
      {0, "replace", true, FieldRule("replace")},
      {0, "prefix", true, FieldRule("prefix")},
      {0, "suffix", true, FieldRule("suffix")},
      {0, "dedupe", true, FieldRule("dedupe")},
      {0, "gs1", false, FieldRule("gs1")},
      {0, "gs1-format", true, ApplyGs1Format},
      {0, "metrics", true, ApplyMetrics},
  };
  return options;
}

const Option* FindShort(char name) {
  for (const Option& option : Options()) {
    // Rows without a short name hold 0, which no letter matches: words from argv cannot contain a
    // zero byte.
    if (option.shortName == name) return &option;
  }
  return nullptr;
}

const Option* FindLong(std::string_view name) {
  for (const Option& option : Options()) {
    if (option.longName == name) return &option;
  }
  return nullptr;
}

// A word that would have been one of our options before the command word.
bool IsOwnOption(std::string_view word) {
  if (word.starts_with("--")) {
    const std::size_t equals = word.find('=');
    // For --count=3 the = is at 7, so five characters, count, are looked up.
    return FindLong(word.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2)) != nullptr;
  }
  return word.size() >= 2 && word[0] == '-' && FindShort(word[1]) != nullptr;
}

}  // namespace

ParsedOptions ParseCommandOptions(const std::vector<std::string>& words) {
  ParsedOptions parsed;
  CommandOptions& options = parsed.options;
  std::size_t at = 0;
  auto fail = [&](std::string text) {
    parsed.error = std::move(text);
    return parsed;
  };
  bool endedByDashes = false;
  while (at < words.size()) {
    const std::string& word = words[at];
    if (word == "--") {
      ++at;
      endedByDashes = true;
      break;
    }
    if (word.size() < 2 || word[0] != '-') break;  // the COMn[,destination] word, or "-"
    ++at;
    if (word[1] == '-') {
      const std::size_t equals = word.find('=');
      const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      const Option* option = FindLong(name);
      if (option == nullptr) return fail("unknown option --" + name);
      std::string value;
      if (!option->takesValue) {
        if (equals != std::string::npos && !option->valueAfterEqualsOnly) return fail("--" + name + " takes no value");
        if (equals != std::string::npos) value = word.substr(equals + 1);
      } else if (equals != std::string::npos) {
        value = word.substr(equals + 1);
      } else if (at < words.size()) {
        value = words[at++];
      } else {
        return fail("--" + name + " wants a value");
      }
      if (std::string error = option->apply(options, value); !error.empty()) return fail(error);
      continue;
    }
    // A cluster of short options; one that takes a value takes the rest of the word or the next.
    for (std::size_t letter = 1; letter < word.size(); ++letter) {
      const Option* option = FindShort(word[letter]);
      if (option == nullptr) return fail(std::string("unknown option -") + word[letter]);
      std::string value;
      if (option->takesValue) {
        if (letter + 1 < word.size()) {
          value = word.substr(letter + 1);
        } else if (at < words.size()) {
          value = words[at++];
        } else {
          return fail(std::string("-") + word[letter] + " wants a value");
        }
        letter = word.size();
      }
      if (std::string error = option->apply(options, value); !error.empty()) return fail(error);
    }
  }
  options.commandWords.assign(words.begin() + static_cast<std::ptrdiff_t>(at), words.end());
  // DOS reads the words after the command word as part of it ("COM1,X.TXT -n 0" names the file
  // "X.TXT -N 0"); an option of ours there is a mistake, unless "--" said the words are the command.
  for (std::size_t word = 1; !endedByDashes && word < options.commandWords.size(); ++word) {
    if (IsOwnOption(options.commandWords[word])) {
      const char* form = NamesDevice(options.commandWords.front()) ? "DEVICE [DESTINATION]" : "COMn[,destination]";
      return fail(std::string("options go before ") + form + ": \"" + options.commandWords[word] + "\" follows it");
    }
  }
  if (options.pollSeconds && !options.send) return fail("--poll sends --send's text every interval: give --send too");
  if (std::string error = TakeDeviceWord(options); !error.empty()) return fail(error);
  if (std::string error = KeysProblem(options); !error.empty()) return fail(error);
  if (std::string error = FieldRulesProblem(options); !error.empty()) return fail(error);
  return parsed;
}

}  // namespace scanpipe::app
