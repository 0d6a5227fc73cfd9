#include "app/run_reports.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "core/run_time.h"
#include "platform/host/files/replaced_file.h"
#include "platform/host/spool/json_text.h"
#include "platform/local_time_text.h"
#include "platform/host/process/failure_cause.h"
#include "platform/host/process/standard_error_diagnostics.h"

namespace scanpipe::app {

namespace {

// How often the reports are looked at while something may change that the run hears of
// nowhere else (the broker acknowledging the spool's fields), and the metrics' most frequent
// replacement; nothing is looked at while nothing can change.
constexpr std::chrono::seconds kLook{1};
// The presence on the broker, retained for every watcher, changes at most this often.
constexpr std::chrono::seconds kPresenceLook{3};

std::string ClockText(const platform::LocalTime& time) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.hour % 100, time.minute % 100, time.second % 100);
  return text;
}

}  // namespace

double EpochSeconds(const platform::LocalTime& time) {
  using namespace std::chrono;
  const sys_days day{year{time.year} / month{static_cast<unsigned>(time.month)} / std::chrono::day{static_cast<unsigned>(time.day)}};
  const auto at = day + hours{time.hour} + minutes{time.minute - time.utcOffsetMinutes} + seconds{time.second} +
                  milliseconds{time.millisecond};
  return static_cast<double>(duration_cast<milliseconds>(at.time_since_epoch()).count()) / 1000.0;
}

RunReports::RunReports(const host::ServiceNotice* notice, std::optional<std::string> metricsFile, std::string port,
                       std::string device, publishing::PublishRun* publishing)
    : notice_(notice),
      metricsFile_(std::move(metricsFile)),
      device_(device),
      publishing_(publishing),
      pingInterval_(notice != nullptr ? host::ServiceNotice::WatchdogInterval() : std::nullopt),
      nextPing_(Clock::now()),
      nextLook_(Clock::now()) {
  metrics_.port = std::move(port);
  metrics_.device = std::move(device);
  if (publishing_ != nullptr) spooledAtStart_ = publishing_->spooled();
  // Before the port is open: a watcher sees the run is there, and not yet ready.
  WriteMetrics();
}

void RunReports::WatchDevice(const host::HostSerialPorts& ports, int port) {
  ports_ = &ports;
  portNumber_ = port;
}

void RunReports::PassOn(CaptureProgress* progress, CaptureJournal* journal) {
  progress_ = progress;
  journal_ = journal;
}

void RunReports::Waiting(RunTime& runTime) {
  if (progress_ != nullptr) progress_->Waiting(runTime);
  ready_ = true;
  since_ = runTime.pc.dos.LocalTimeNow();
  if (publishing_ != nullptr) {
    presence_ = PresenceText(true);
    publishing_->SetStatus(presence_);
    nextPresence_ = Clock::now() + kPresenceLook;
  }
  said_ = StatusText();
  if (notice_ != nullptr) notice_->Send("READY=1\nSTATUS=" + said_);
  WriteMetrics();
}

void RunReports::Ended(RunTime& runTime, std::uint32_t records, const scanpipe::Text& destination) {
  if (progress_ != nullptr) progress_->Ended(runTime, records, destination);
}

std::uint8_t RunReports::Keep(const std::vector<JournalRecord>& group, std::optional<std::uint16_t> diskFile) {
  if (journal_ != nullptr) {
    if (const std::uint8_t refused = journal_->Keep(group, diskFile); refused != 0) return refused;
  }
  kept_ = group.size();
  if (!group.empty()) keptLast_ = group.back().completed;
  return 0;
}

void RunReports::FieldRead() {
  if (progress_ != nullptr) progress_->FieldRead();
  ++metrics_.read;
  metricsBehind_ = metricsFile_.has_value();
}

void RunReports::FieldNotTyped() {
  if (progress_ != nullptr) progress_->FieldNotTyped();
  ++notTyped_;
  metricsBehind_ = metricsFile_.has_value();
}

// Counted once the destination has the group durably: a group it refused was never written.
void RunReports::Confirm() {
  if (journal_ != nullptr) journal_->Confirm();
  if (kept_ == 0) return;
  lastField_ = keptLast_;
  metrics_.written += kept_;
  kept_ = 0;
  metricsBehind_ = metricsFile_.has_value();
  ReportIfChanged();
}

void RunReports::Drop() {
  if (journal_ != nullptr) journal_->Drop();
  kept_ = 0;
}

host::PollSource::Watch RunReports::WhatToWatch() const {
  Watch watch;
  if (pingInterval_) watch.deadline = nextPing_;
  // While fields wait: their count falls as the broker acknowledges. The last fall, to none,
  // changes the presence below, which has the status and the metrics looked at once more.
  const bool spoolMoves = publishing_ != nullptr && publishing_->spooled() != 0;
  // The device is seen gone in the halt, or between looks for it while it is away.
  const bool deviceMoved = metricsFile_ && ready_ && DevicePresent() != writtenPresent_;
  if (ready_ && (spoolMoves || metricsBehind_ || deviceMoved) && (!watch.deadline || nextLook_ < *watch.deadline)) {
    watch.deadline = nextLook_;
  }
  if (ready_ && publishing_ != nullptr && PresenceText(true) != presence_ && (!watch.deadline || nextPresence_ < *watch.deadline)) {
    watch.deadline = nextPresence_;
  }
  return watch;
}

void RunReports::Serve(short) {
  const Clock::time_point now = Clock::now();
  if (pingInterval_ && now >= nextPing_) {
    notice_->Send("WATCHDOG=1");
    nextPing_ = now + *pingInterval_;
  }
  if (ready_ && (now >= nextLook_ || now >= nextPresence_)) ReportIfChanged();
}

void RunReports::Stopping() {
  if (notice_ != nullptr) notice_->Send("STOPPING=1");
  ready_ = false;
  if (publishing_ != nullptr) publishing_->SetStatus(PresenceText(false));
  WriteMetrics();
}

std::string RunReports::StatusText() const {
  std::string text = "waiting for fields on " + device_;
  if (publishing_ != nullptr) text += "; " + std::to_string(publishing_->spooled()) + " in the spool";
  text += lastField_ ? "; last field " + ClockText(*lastField_) : std::string("; no field yet");
  return text;
}

bool RunReports::DevicePresent() const { return ports_ == nullptr || ports_->Present(portNumber_); }

std::string RunReports::PresenceText(bool online) const {
  const auto timeOrNull = [](const std::optional<platform::LocalTime>& time) {
    return time ? host::JsonString(platform::LocalTimeText(*time)) : std::string("null");
  };
  return std::string("{\"state\":").append(online ? "\"online\"" : "\"offline\"")
      .append(",\"since\":").append(timeOrNull(since_))
      .append(",\"spool\":").append(std::to_string(publishing_ != nullptr ? publishing_->spooled() : 0))
      .append(",\"last_field\":").append(timeOrNull(lastField_))
      .append(",\"device_present\":").append(online && DevicePresent() ? "true" : "false")
      .append("}");
}

RunMetrics RunReports::Metrics() const {
  RunMetrics metrics = metrics_;
  metrics.refused = notTyped_ + (rulesRefused_ ? rulesRefused_() : 0);
  metrics.ready = ready_;
  metrics.devicePresent = ready_ && DevicePresent();
  if (ports_ != nullptr) metrics.deviceReconnects = ports_->Reopens(portNumber_);
  if (lastField_) metrics.lastField = EpochSeconds(*lastField_);
  if (publishing_ != nullptr) {
    PublishingMetrics& counts = metrics.publishing.emplace();
    counts.published = publishing_->counts().published;
    counts.spoolEntries = publishing_->spooled();
    counts.spoolBytes = publishing_->spoolBytes();
    // Retired in this run: what the spool held at the start and was kept since, less what is left.
    const std::uint64_t held = spooledAtStart_ + metrics_.written;
    counts.acknowledged = held > counts.spoolEntries ? held - counts.spoolEntries : 0;
    counts.brokerReconnects = publishing_->counts().connects > 1 ? publishing_->counts().connects - 1 : 0;
  }
  return metrics;
}

void RunReports::ReportIfChanged() {
  const Clock::time_point now = Clock::now();
  // The status follows each field at once; the file is replaced at most once a look.
  if (notice_ != nullptr) {
    std::string text = StatusText();
    if (text != said_) {
      said_ = std::move(text);
      notice_->Send("STATUS=" + said_);
    }
  }
  if (publishing_ != nullptr && now >= nextPresence_) {
    std::string presence = PresenceText(true);
    if (presence != presence_) {
      presence_ = std::move(presence);
      publishing_->SetStatus(presence_);
      nextPresence_ = now + kPresenceLook;
      // What changed it (the spool's count) is in the metrics too: written at the next look.
      metricsBehind_ = metricsFile_.has_value();
    }
  }
  if (now >= nextLook_) {
    WriteMetrics();
    nextLook_ = now + kLook;
  }
}

void RunReports::WriteMetrics() {
  if (!metricsFile_) return;
  const RunMetrics metrics = Metrics();
  std::string text = MetricsText(metrics);
  metricsBehind_ = false;
  writtenPresent_ = metrics.devicePresent;
  if (text == written_) return;
  if (const int failure = host::ReplaceFile(*metricsFile_, text); failure != 0) {
    // Said once: a metrics file that cannot be written holds up no field.
    if (!metricsFailed_) host::StandardErrorDiagnostics().Say(host::EscapedControls(*metricsFile_) + ": " + std::strerror(failure) +
                                                               "; the metrics are not written");
    metricsFailed_ = true;
    return;
  }
  metricsFailed_ = false;
  written_ = std::move(text);
}

}  // namespace scanpipe::app
