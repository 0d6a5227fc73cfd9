#include "app/run_command.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/capture_settings.h"
#include "app/capture_status.h"
#include "app/command_options.h"
#include "app/device_word.h"
#include "app/error_cause.h"
#include "app/help_text.h"
#include "app/publish_options.h"
#include "app/run_reports.h"
#include "app/settings_text.h"
#include "core/raise_error.h"
#include "core/round_up.h"
#include "frame/startup.h"
#include "platform/host/machine/command_words.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/process/host_stop_request.h"
#include "platform/host/process/not_dumpable.h"
#include "platform/host/process/journal_priority.h"
#include "platform/host/process/service_notice.h"
#include "platform/host/machine/host_pc.h"
#include "platform/host/serial/serial_device_list.h"
#include "publishing/publish_run.h"
#include "rules/field_rule_run.h"
#include "rules/gs1_message.h"
#include "wedge/capture_program.h"
#include "wedge/program.h"

namespace scanpipe::app {

namespace {

constexpr int kBadOptions = 2;
// A run that went well but for fields the rules refused.
constexpr int kFieldsRefused = 4;
// Exit statuses from here up are run-time error numbers.
constexpr int kFirstRunTimeError = 5;

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::chrono::milliseconds SendBoundOf(double timeoutSeconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(RoundUp(timeoutSeconds * 1000.0)));
}

int ListDevices() {
  std::string text;
  for (const host::SerialDeviceEntry& entry : host::ListSerialDevices()) text += host::DescribeSerialDevice(entry);
  if (text.empty()) text = "no serial devices found\n";
  // Every port's mapping, a pseudo-terminal's or a network port's too, which no device line shows.
  text += host::DescribePortMappings();
  WriteAll(STDOUT_FILENO, text);
  return 0;
}

}  // namespace

int RunCommand(const std::vector<std::string>& words) {
  const ParsedOptions parsed = ParseCommandOptions(words);
  if (!parsed.error.empty()) {
    // The words may hold any bytes: a name's control characters must not reach the terminal raw.
    WriteAll(STDERR_FILENO, std::string(host::PriorityPrefix(host::Priority::kError)) + "scanpipe: " + host::EscapedControls(parsed.error) + " (see scanpipe --help)\n");
    return kBadOptions;
  }
  const CommandOptions& options = parsed.options;
  if (options.help) {
    WriteAll(STDOUT_FILENO, HelpText());
    return 0;
  }
  if (options.version) {
    WriteAll(STDOUT_FILENO, "scanpipe " SCANPIPE_VERSION "\n");
    return 0;
  }
  // Before the ports read their mapping, for --list as for the run.
  for (const auto& [port, device] : options.portDevices) {
    ::setenv(("SCANPIPE_COM" + std::to_string(port)).c_str(), device.c_str(), 1);
  }
  if (options.list) return ListDevices();
  const ResolvedPublish publish = ResolvePublishOptions(options, ProcessPublishEnvironment());
  if (!publish.error.empty()) {
    WriteAll(STDERR_FILENO, std::string(host::PriorityPrefix(host::Priority::kError)).append("scanpipe: ").append(host::EscapedControls(publish.error)).append(" (see scanpipe --help)\n"));
    return kBadOptions;
  }
  if (publish.settings && publish.settings->password) host::MakeNotDumpable();
  // The words the program reads; an option's value (a device's path) may be any name.
  if (!host::CommandWordsFitCodePage(options.commandWords)) return host::kUnreadableCommandStatus;

  const std::chrono::milliseconds deliveryBound =
      options.timeoutSeconds ? SendBoundOf(*options.timeoutSeconds) : std::chrono::milliseconds(publishing::kDeliveryBound);
  // --flush names no port: its entries are COM1's unless a command word says otherwise.
  const int publishPort = CommandPort(options) == 0 ? 1 : CommandPort(options);
  const std::string portName = "COM" + std::to_string(publishPort);
  // Read while the options were: a rule that does not compile was refused then.
  std::optional<rules::FieldRuleRun> fieldRules;
  if (!options.fieldRules.empty()) {
    auto chain = rules::FieldRuleChain::Compile(options.fieldRules, options.gs1Format.value_or(rules::Gs1Format::kHuman));
    fieldRules.emplace(std::get<rules::FieldRuleChain>(std::move(chain)),
                       [](std::string_view line) { WriteAll(STDERR_FILENO, line); });
  }
  int returnCode = 0;
  {
    host::HostPc machine(options.commandWords);
    if (!options.typedDestination.empty()) {
      machine.files().NameAsTyped(options.typedDestinationDosName, options.typedDestination);
    }
    // Opened before any port: a spool that cannot be kept refuses the run before a field is read.
    std::unique_ptr<publishing::PublishRun> publishing;
    if (publish.settings) {
      int refusal = 0;
      publishing::PublishSettings settings = *publish.settings;
      if (fieldRules && fieldRules->gs1Format()) settings.gs1Object = rules::Gs1ObjectMaker(*fieldRules->gs1Format());
      publishing = publishing::PublishRun::Open(settings, portName, machine.serialPorts().Device(publishPort), refusal);
      if (!publishing) return refusal;
      publishing->SetDiskFileLookup([&machine](std::uint16_t handle) -> std::optional<host::DestinationLine> {
        const std::optional<host::DiskFilePlace> place = machine.files().PlaceOf(handle);
        if (!place) return std::nullopt;
        return host::DestinationLine{place->path, place->size, 0, 0};
      });
      publishing->Join(machine.cpu());
      if (publish.settings->flush) return publishing->Deliver(deliveryBound);
    }
    // Only the port the settings are for: a port named as the destination keeps a PC's clock.
    if (options.settings) machine.serialPorts().SetBaseRate(CommandPort(options), UartBaseRateFor(*options.settings));
    // A network server's pause in reading may last as long as the wait for a field, and no longer.
    if (options.timeoutSeconds) machine.serialPorts().SetNetworkSendBound(SendBoundOf(*options.timeoutSeconds));
    machine.serialPorts().SetFlowControl(CommandPort(options), options.flow);
    if (options.keys) machine.TypeKeys(options.keystrokes);
    const host::ServiceNotice notice;
    std::optional<RunReports> reports;
    if (options.ShapesTransfer() || publishing) {
      CaptureSettings settings = CaptureSettingsOf(options);
      if (publishing) settings.journal = &publishing->journal();
      if (fieldRules) settings.rules = &*fieldRules;
      settings.refusalCounts = !options.count;
      // Only for someone watching: a log or a pipe gets the diagnostics alone.
      std::optional<CaptureStatusLines> status;
      if (options.count && !options.quiet && ::isatty(STDERR_FILENO) == 1) {
        status.emplace(options, machine.serialPorts().Device(CommandPort(options)));
        settings.progress = &*status;
      }
      // Under a service manager, or with a metrics file: between the capture and what it would
      // tell, and in the halt.
      if (notice.listened() || options.metrics || publishing) {
        reports.emplace(notice.listened() ? &notice : nullptr, options.metrics, "COM" + std::to_string(CommandPort(options)),
                        machine.serialPorts().Device(CommandPort(options)), publishing.get());
        reports->PassOn(settings.progress, settings.journal);
        reports->WatchDevice(machine.serialPorts(), CommandPort(options));
        if (fieldRules) reports->CountRulesRefusals([&fieldRules] { return fieldRules->refused(); });
        settings.progress = &*reports;
        settings.journal = &*reports;
        machine.cpu().AddPollSource(*reports);
      }
      StartProgram(machine.pc(), [&settings](RunTime& runTime) { CaptureProgram(runTime, settings); });
      if (reports) {
        machine.cpu().RemovePollSource(*reports);
        reports->Stopping();
      }
    } else {
      FieldRules* rules = fieldRules ? &*fieldRules : nullptr;
      StartProgram(machine.pc(), [rules](RunTime& runTime) { ScanPipeProgramWithRules(runTime, rules); });
    }
    returnCode = machine.returnCode();
    // A run that ended by itself waits, bounded, for its fields' acknowledgements; one asked to
    // stop ends at once, saying what stays spooled.
    // Fields left in the spool say more than a field the keys refused.
    if (publishing && (returnCode == 0 || returnCode == exit_status::kFieldRefused)) {
      const int delivered =
          publishing->Deliver(host::StopSignalAskedFor() != 0 ? std::nullopt : std::optional(deliveryBound));
      if (delivered != 0) returnCode = delivered;
    }
    // What the last wait for the broker retired is counted too.
    if (reports) reports->WriteFinalMetrics();
  }
  if (returnCode == 0 && fieldRules && fieldRules->refused() > 0) returnCode = kFieldsRefused;
  // After the machine has ended the screen's last line, so that on a shared terminal this line
  // follows the error report instead of running into it.
  if (returnCode >= kFirstRunTimeError) {
    std::optional<std::string> cause = host::FailureCause();
    if (!cause) cause = FallbackCause(returnCode, options);
    if (cause) WriteAll(STDERR_FILENO, std::string(host::PriorityPrefix(host::Priority::kError)) + "scanpipe: " + *cause + "\n");
  }
  return returnCode;
}

}  // namespace scanpipe::app
