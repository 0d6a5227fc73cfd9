#include "tools/scanner/scanner_options.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <functional>
#include <map>

#include "tools/scanner/scanner_error.h"

namespace scanpipe::scanner {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kQuote = '"';
constexpr std::uint64_t kMostBurstDigits = 10'000'000;
constexpr std::uint64_t kFastestSpeed = 4'000'000;
constexpr std::uint64_t kLongestWaitMs = 24ull * 60 * 60 * 1000;

// Takes digits only: from_chars accepts no blank, no plus sign and, for an unsigned type, no minus
// sign, and it reports a value too big for 64 bits as an error. Comparing stop with end refuses
// trailing text, so "12x" fails although 12 was read. Both limits are themselves allowed.
std::uint64_t ParseNumber(const std::string& option, const std::string& text, std::uint64_t lowest,
                          std::uint64_t highest) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < lowest || value > highest) {
    throw ScannerError(option + " takes a whole number from " + std::to_string(lowest) + " to " +
                       std::to_string(highest) + ", not \"" + text + "\"");
  }
  return value;
}

std::chrono::milliseconds ParseMilliseconds(const std::string& option, const std::string& text) {
  return std::chrono::milliseconds(ParseNumber(option, text, 0, kLongestWaitMs));
}

Parity ParseParity(const std::string& text) {
  static const std::map<std::string, Parity> kLetters = {
      {"n", Parity::kNone}, {"o", Parity::kOdd}, {"e", Parity::kEven},
      {"m", Parity::kMark}, {"s", Parity::kSpace}};
  std::string letter = text;
  for (char& c : letter) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto found = kLetters.find(letter);
  if (found == kLetters.end()) throw ScannerError("--parity takes n, o, e, m or s, not \"" + text + "\"");
  return found->second;
}

// Digit i is i modulo 10, so a count of 12 gives 012345678901; a count of 0 gives an empty text,
// which --burst sends as the line end alone.
std::string BurstDigits(std::uint64_t count) {
  std::string digits;
  digits.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) digits.push_back(static_cast<char>('0' + i % 10));
  return digits;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

bool IsHexSeparator(char c) { return c == ' ' || c == '\t' || c == ':' || c == ','; }

// The command line as it is read: steps keep their order, the line end applies to the fields after it.
class Reader {
 public:
  explicit Reader(ScannerOptions& options) : options_(options) {}

  // The value comes as a function, called at most once and only for an option that takes one:
  // calling it may consume the next argument, which must not happen for a flag or an unknown name.
  void Take(const std::string& name, const std::function<std::string()>& value) {
    const auto withValue = valued_.find(name);
    if (withValue != valued_.end()) {
      withValue->second(value());
      return;
    }
    const auto flag = flags_.find(name);
    if (flag == flags_.end()) throw ScannerError("unknown option \"" + name + "\" (see --help)");
    flag->second();
  }

  // Lets the caller refuse "--cr=x" before Take, which would otherwise run the flag and drop the
  // value unseen.
  bool TakesValue(const std::string& name) const { return valued_.count(name) != 0; }

 private:
  // Copies the line end in force now, so a later --cr leaves this field alone: --field A --cr
  // --field B sends A CR LF, then B CR.
  void Field(std::string text) {
    text += lineEnd_;
    options_.script.emplace_back(std::in_place_type<SendBytes>, std::move(text));
  }

  ScannerOptions& options_;
  std::string lineEnd_{kCr, kLf};
  std::string poll_{'P', kCr};  // what a scale takes for a poll

  const std::map<std::string, std::function<void(const std::string&)>> valued_ = {
      {"--device", [this](const std::string& v) { options_.device = v; }},
      {"--com", [this](const std::string& v) { options_.comNumber = static_cast<int>(ParseNumber("--com", v, 1, 4)); }},
      {"--speed", [this](const std::string& v) {
         options_.format.speed = static_cast<std::uint32_t>(ParseNumber("--speed", v, 1, kFastestSpeed));
       }},
      {"--data-bits", [this](const std::string& v) {
         options_.format.dataBits = static_cast<int>(ParseNumber("--data-bits", v, 5, 8));
       }},
      {"--parity", [this](const std::string& v) { options_.format.parity = ParseParity(v); }},
      {"--stop-bits", [this](const std::string& v) {
         options_.format.stopBits = static_cast<int>(ParseNumber("--stop-bits", v, 1, 2));
       }},
      {"--field", [this](const std::string& v) { Field(v); }},
      {"--quoted", [this](const std::string& v) { Field(kQuote + v + kQuote); }},
      {"--burst", [this](const std::string& v) { Field(BurstDigits(ParseNumber("--burst", v, 0, kMostBurstDigits))); }},
      {"--bytes", [this](const std::string& v) { options_.script.emplace_back(std::in_place_type<SendBytes>, ParseHexBytes(v)); }},
      {"--answer", [this](const std::string& v) { options_.script.emplace_back(std::in_place_type<AnswerPoll>, poll_, v + lineEnd_); }},
      {"--poll-bytes", [this](const std::string& v) {
         poll_ = ParseHexBytes(v);
         if (poll_.empty()) throw ScannerError("--poll-bytes takes at least one byte");
       }},
      {"--delay-ms", [this](const std::string& v) { options_.script.emplace_back(std::in_place_type<Pause>, ParseMilliseconds("--delay-ms", v)); }},
      {"--open-timeout-ms", [this](const std::string& v) { options_.openTimeout = ParseMilliseconds("--open-timeout-ms", v); }},
      {"--settle-ms", [this](const std::string& v) { options_.settle = ParseMilliseconds("--settle-ms", v); }},
      {"--linger-ms", [this](const std::string& v) { options_.linger = ParseMilliseconds("--linger-ms", v); }},
  };
  const std::map<std::string, std::function<void()>> flags_ = {
      {"--print-device-only", [this] { options_.printDeviceOnly = true; }},
      {"--break", [this] { options_.script.emplace_back(std::in_place_type<SendBreak>); }},
      {"--no-answer", [this] { options_.script.emplace_back(std::in_place_type<AnswerPoll>, poll_, std::string()); }},
      {"--cr", [this] { lineEnd_ = std::string{kCr}; }},
      {"--crlf", [this] { lineEnd_ = std::string{kCr, kLf}; }},
      {"--paced", [this] { options_.paced = true; }},
      {"--wait-open", [this] { options_.waitOpen = true; }},
      {"--no-wait-open", [this] { options_.waitOpen = false; }},
      {"--verbose", [this] { options_.verbose = true; }},
      {"--help", [this] { options_.help = true; }},
      {"-h", [this] { options_.help = true; }},
  };
};

}  // namespace

// Separators are skipped only between pairs, so "0D:0A" gives two bytes and "0 D" is refused. Text
// that is empty or holds separators alone gives no bytes and no error.
std::string ParseHexBytes(const std::string& text) {
  std::string bytes;
  std::size_t at = 0;
  while (at < text.size()) {
    if (IsHexSeparator(text[at])) {
      ++at;
      continue;
    }
    const int high = HexDigit(text[at]);
    // A digit left alone at the end has no partner and gets -1, so "0D 0" fails rather than
    // sending half a byte.
    const int low = at + 1 < text.size() ? HexDigit(text[at + 1]) : -1;
    if (high < 0 || low < 0) {
      throw ScannerError("--bytes takes two hex digits a byte (\"0D 0A\"), not \"" + text + "\"");
    }
    bytes.push_back(static_cast<char>(high * 16 + low));
    at += 2;
  }
  return bytes;
}

// Reads to the end even after --help, so a bad option behind it still raises an error instead of
// the help being shown.
ScannerOptions ParseScannerOptions(const std::vector<std::string>& arguments) {
  ScannerOptions options;
  Reader reader(options);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const std::size_t equals = argument.find('=');
    // Splits at the first equals sign, so --field=a=b gives the text a=b, and --field= gives an
    // empty one.
    if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
      const std::string name = argument.substr(0, equals);
      if (!reader.TakesValue(name)) throw ScannerError(name + " takes no value");
      reader.Take(name, [&] { return argument.substr(equals + 1); });
      continue;
    }
    // The next argument is the value whatever it looks like: in --field --cr the field's text is
    // "--cr". Advancing i here makes the loop step over it.
    reader.Take(argument, [&] {
      if (i + 1 >= arguments.size()) throw ScannerError(argument + " needs a value");
      return arguments[++i];
    });
  }
  return options;
}

// The defaults and limits are written out in this text; a change to them in ScannerOptions or in
// the tables above has to be made here as well.
const char* ScannerHelpText() {
  return R"(Usage: scanpipe-scanner [options] [steps]

Stands in for a barcode scanner on a serial line. It makes a pseudo-terminal and prints
"SCANPIPE_COM1=<device>" as its first line (or uses --device), waits until the other side has
opened the device, sends the steps in the order given, keeps the device open until the other side
closes it or --linger-ms passes, and exits 0. Errors go to standard error with exit status 1.

Device:
  --device PATH         send on PATH, e.g. /dev/ttyUSB1 at one end of a null-modem cable,
                        instead of on a new pseudo-terminal
  --com N               name SCANPIPE_COMn on the first line (1 to 4; default 1)
  --print-device-only   print only the device's path as the first line (with --device,
                        nothing is printed without it: the other end's name is not known here)

Line settings (set on the device with termios; any speed):
  --speed N             bits per second (default 9600)
  --data-bits N         5 to 8 (default 8)
  --parity P            n, o, e, m or s (default n)
  --stop-bits N         1 or 2 (default 1)
  A pseudo-terminal has no real line: its bytes arrive whatever either side has set. A wrong
  speed or parity gives framing and parity errors only on a real cable.

Steps, sent in the order given:
  --field TEXT          TEXT and the line end
  --quoted TEXT         a double quote, TEXT, a double quote and the line end
  --burst N             a field of N digits (0123456789 over and over) and the line end
  --bytes HEX           raw bytes, two hex digits each; blanks, colons or commas may stand
                        between them ("1A", "20 20 41 0D")
  --delay-ms N          a pause of N milliseconds
  --break               a break on the line (tcsendbreak). A pseudo-terminal cannot carry one:
                        there nothing is sent and a note goes to standard error.
  --cr, --crlf          the line end of the fields after it: CR, or CR LF (the default)

A scale, which speaks only when polled:
  --answer TEXT         wait for the poll, then send TEXT and the line end (a weighing; a scale
                        in motion answers with one weight after another)
  --no-answer           wait for the poll and send nothing (a scale that stays silent)
  --poll-bytes HEX      what the steps after it take for a poll (default 50 0D: "P" and CR)

Timing:
  --paced               one character time per byte at the line settings (default: as fast as
                        the device takes them)
  --wait-open           wait until the other side has opened the device before sending. On by
                        default for a pseudo-terminal, where sending starts once the other side's
                        settings have stayed unchanged for --settle-ms. Off by default for
                        --device; there it waits for DSR or DCD (the other side's DTR through
                        the cable).
  --no-wait-open        send at once
  --open-timeout-ms N   give up waiting for the open after N ms (default 30000; 0: no limit)
  --settle-ms N         see --wait-open (default 100)
  --linger-ms N         after the steps, keep the device open until the other side closes it
                        or N ms pass (default 5000)
  --verbose             report each stage on standard error
  --help                this text

Examples:
  scanpipe-scanner --field 4006381333931 --cr --quoted "A,B"
  scanpipe-scanner --answer "US,+0.95kg" --answer "ST,+1.00kg" --answer "ST,+1.00kg"
)";
}

}  // namespace scanpipe::scanner
