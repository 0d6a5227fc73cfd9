#include "app/capture_settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "app/settings_text.h"
#include "platform/host/process/failure_cause.h"

namespace scanpipe::app {

namespace {

constexpr std::size_t kPositionalFields = 4;  // speed, parity, data bits, stop bits
// What other serial programs mean by a bare speed; the run time's own would be 300 baud 7E2.
constexpr std::array<std::string_view, kPositionalFields> kLeftOutFields = {"9600", "n", "8", "1"};
constexpr std::string_view kNoModemLines = "rs,cs,ds,cd";

bool NamesModemLine(std::string_view option) {
  // Two letters decide, in either case, so an option with a value behind its name, such as cs500,
  // counts as well.
  if (option.size() < 2) return false;
  const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(option[0])));
  const char second = static_cast<char>(std::toupper(static_cast<unsigned char>(option[1])));
  return second == 'S' ? first == 'R' || first == 'C' || first == 'D' : first == 'C' && second == 'D';
}

}  // namespace

std::string PortOptionText(std::string_view text) {
  const std::vector<std::string_view> fields = SettingsFields(text);
  bool namesModemLine = false;
  for (std::size_t i = kPositionalFields; i < fields.size(); ++i) namesModemLine = namesModemLine || NamesModemLine(fields[i]);
  std::string full;
  for (std::size_t i = 0; i < std::max(fields.size(), kPositionalFields); ++i) {
    if (i > 0) full += ',';
    // An empty field counts as left out among the first four alone: 4800,,7 becomes
    // 4800,n,7,1,rs,cs,ds,cd.
    const bool leftOut = i < kPositionalFields && (i >= fields.size() || fields[i].empty());
    if (i == 0 && !leftOut && SpeedOf(text) != 0 && !InSpeedTable(SpeedOf(text))) {
      full += std::to_string(kDivisorOneSpeed);  // the UART's clock makes it the asked speed
    } else {
      full += leftOut ? kLeftOutFields[i] : fields[i];
    }
  }
  if (!namesModemLine) (full += ',') += kNoModemLines;
  return full;
}

CaptureSettings CaptureSettingsOf(const CommandOptions& options) {
  CaptureSettings settings;
  if (options.settings) settings.portOptions = PortOptionText(*options.settings);
  settings.count = options.count.value_or(1);
  settings.reading.wholeLine = options.wholeLine;
  settings.reading.skipFaultyFields = options.count.has_value();
  // Only a capture frames its fields anew (and -w lines); any other option keeps the one field
  // as the program frames it.
  settings.reading.oneFieldFraming = !options.count;
  settings.reopenOnHangUp = options.count.has_value();
  settings.timestamp = options.timestamp;
  settings.timestampForm = options.timestampForm;
  if (options.send) settings.send = *options.send;
  // A one-field run sends once, as without an interval.
  if (options.pollSeconds && options.count) settings.pollTicks = TicksOfSeconds(*options.pollSeconds);
  settings.stableAnswers = options.stableAnswers;
  settings.changedOnly = options.changedOnly;
  settings.reconnect = options.reconnect;
  if (!options.deviceWord.empty()) settings.portLabel = host::EscapedControls(options.deviceWord);
  if (options.timeoutSeconds) settings.reading.timeoutTicks = TicksOfSeconds(*options.timeoutSeconds);
  settings.append = options.append;
  settings.lineEnd = options.lineFeedEnds ? LineEnd::kLineFeed : LineEnd::kCarriageReturnLineFeed;
  return settings;
}

}  // namespace scanpipe::app
