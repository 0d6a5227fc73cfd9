#pragma once
// What a capture reports to those who watch it from outside. To the service manager that runs
// it: ready once the port is open and the destination ready, a status line a person can read
// ("waiting for fields on /dev/ttyACM0; 3 in the spool; last field 10:15:03"), watchdog pings
// from the halt, and the stop. To a metrics file: the counts, replaced whole at most once a
// second and at the end. To the broker, with --publish: the run's presence, retained, refreshed
// when it changes at most every few seconds (the session's will says offline for a run that
// dies). It stands between the capture and the progress and journal the run
// has, which it tells first.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/run_metrics.h"
#include "platform/dos.h"
#include "platform/host/machine/host_serial_ports.h"
#include "platform/host/process/poll_source.h"
#include "platform/host/process/service_notice.h"
#include "publishing/publish_run.h"
#include "wedge/capture_journal.h"
#include "wedge/capture_progress.h"

namespace scanpipe::app {

class RunReports final : public CaptureProgress, public CaptureJournal, public host::PollSource {
 public:
  // `notice`: the manager's socket, or none; `metricsFile`: where the metrics go, or none;
  // `publishing`: the run's spool and publisher, or none.
  RunReports(const host::ServiceNotice* notice, std::optional<std::string> metricsFile, std::string port,
             std::string device, publishing::PublishRun* publishing);
  // Where the port's device is seen to be there or not; none: taken as there once ready.
  void WatchDevice(const host::HostSerialPorts& ports, int port);

  // What the capture would have told without this: none is fine for either.
  void PassOn(CaptureProgress* progress, CaptureJournal* journal);

  void Waiting(RunTime& runTime) override;
  void Ended(RunTime& runTime, std::uint32_t records, const Text& destination) override;
  void FieldRead() override;
  void FieldNotTyped() override;
  // The field rules' own count of the fields they refused; none: no rules.
  void CountRulesRefusals(std::function<std::uint64_t()> refused) { rulesRefused_ = std::move(refused); }
  std::uint8_t Keep(const std::vector<JournalRecord>& group, std::optional<std::uint16_t> diskFile) override;
  void Confirm() override;
  void Drop() override;

  // A ping is due every interval the halt is reached: the manager restarts a run that stops
  // reaching it, wherever it is stuck.
  Watch WhatToWatch() const override;
  void Serve(short revents) override;

  // The run is ending: said before its last wait for the broker; the metrics' last word.
  void Stopping();
  // After the run's last wait for the broker.
  void WriteFinalMetrics() { WriteMetrics(); }

  std::string StatusText() const;
  // {"state":"online","since":...,"spool":N,"last_field":...,"device_present":true}
  std::string PresenceText(bool online) const;
  bool DevicePresent() const;
  RunMetrics Metrics() const;

 private:
  void ReportIfChanged();
  void WriteMetrics();

  const host::ServiceNotice* notice_;
  std::optional<std::string> metricsFile_;
  std::string device_;
  publishing::PublishRun* publishing_;
  const host::HostSerialPorts* ports_ = nullptr;
  int portNumber_ = 0;
  CaptureProgress* progress_ = nullptr;
  CaptureJournal* journal_ = nullptr;
  std::optional<std::chrono::microseconds> pingInterval_;
  Clock::time_point nextPing_;
  Clock::time_point nextLook_;
  bool ready_ = false;
  std::optional<platform::LocalTime> lastField_;
  RunMetrics metrics_;
  std::size_t spooledAtStart_ = 0;
  std::string said_;                // the status line as last said
  bool metricsBehind_ = false;      // a field came since the metrics were written
  std::function<std::uint64_t()> rulesRefused_;
  std::uint64_t notTyped_ = 0;
  std::size_t kept_ = 0;            // records of the group kept and not yet confirmed
  std::optional<platform::LocalTime> keptLast_;  // when the group's last field was completed
  bool writtenPresent_ = false;     // the device's presence in them
  std::string written_;           // the metrics as last written
  bool metricsFailed_ = false;    // said once
  std::optional<platform::LocalTime> since_;  // when the port was open
  std::string presence_;                      // as last sent
  Clock::time_point nextPresence_;
};

// A local time as seconds since the epoch.
double EpochSeconds(const platform::LocalTime& time);

}  // namespace scanpipe::app
