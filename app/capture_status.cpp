#include "app/capture_status.h"

#include <cctype>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/device_word.h"
#include "app/settings_text.h"
#include "core/diagnose.h"
#include "platform/host/files/code_page_437.h"
#include "platform/host/process/failure_cause.h"

namespace scanpipe::app {

namespace {

// The field as given, or the one of 9600,n,8,1 where it is left out.
std::string_view FieldOr(const std::vector<std::string_view>& fields, std::size_t index, std::string_view otherwise) {
  return index < fields.size() && !fields[index].empty() ? fields[index] : otherwise;
}

// A number the settings were checked to hold, without the zeros a user may have put before it.
std::string Number(std::string_view digits) {
  // Base 10 is explicit, so 08 reads as 8 and not as faulty octal; the copy is there because
  // strtoul needs a terminating zero, which a view into the settings lacks.
  return std::to_string(std::strtoul(std::string(digits).c_str(), nullptr, 10));
}

std::string Plural(std::uint32_t count, std::string_view one) {
  std::string text = std::to_string(count).append(" ").append(one);
  if (count != 1) text += 's';
  return text;
}

}  // namespace

std::string LineFormatText(const std::optional<std::string>& settings) {
  const std::vector<std::string_view> fields = settings ? SettingsFields(*settings) : std::vector<std::string_view>{};
  const std::uint32_t speed = settings ? SpeedOf(*settings) : 0;
  // front() is valid because FieldOr replaces an empty field; 4800,e,07 comes out as 4800 7E1.
  const auto parity = static_cast<char>(std::toupper(static_cast<unsigned char>(FieldOr(fields, 1, "n").front())));
  return std::to_string(speed != 0 ? speed : 9600)
      .append(" ")
      .append(Number(FieldOr(fields, 2, "8")))
      .append(1, parity)
      .append(Number(FieldOr(fields, 3, "1")));
}

std::string DestinationText(const Text& destination) {
  const std::string name(destination.begin(), destination.end());
  if (name == "CONS:") return "standard output";
  if (name == "SCRN:") return "the screen";
  if (name == "KYBD:") return "the focused application";  // typed: the keyboard takes no other output
  return host::EscapedControls(host::Cp437ToUtf8(name));
}

CaptureStatusLines::CaptureStatusLines(const CommandOptions& options, const std::string& device) {
  const std::uint32_t count = options.count.value_or(1);
  typedDestination_ = options.typedDestination;
  waiting_ = std::string("COM")
                 .append(std::to_string(CommandPort(options)))
                 .append(" is ")
                 .append(host::EscapedControls(device))
                 .append(" at ")
                 .append(LineFormatText(options.settings));
  if (options.flow != host::FlowControl::kNone) {
    waiting_.append(" with ").append(host::FlowControlName(options.flow)).append(" flow control");
  }
  waiting_.append("; waiting for ").append(count == 0 ? std::string("fields") : Plural(count, "field")).append(", Ctrl+C ends");
}

void CaptureStatusLines::Waiting(RunTime& runTime) { Diagnose(runTime, waiting_); }

void CaptureStatusLines::Ended(RunTime& runTime, std::uint32_t records, const Text& destination) {
  const std::string name =
      typedDestination_.empty() ? DestinationText(destination) : host::EscapedControls(typedDestination_);
  Diagnose(runTime, Plural(records, "record").append(" written to ").append(name));
}

}  // namespace scanpipe::app
