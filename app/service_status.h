#pragma once
// What a capture tells the service manager that runs it: ready once the port is open and the
// destination ready, a status line a person can read ("waiting for fields on /dev/ttyACM0; 3 in
// the spool; last field 10:15:03"), a watchdog ping from the halt, and the stop. It stands
// between the capture and the progress and journal the run has, which it tells first.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/dos.h"
#include "platform/host/process/poll_source.h"
#include "platform/host/process/service_notice.h"
#include "wedge/capture_journal.h"
#include "wedge/capture_progress.h"

namespace scanpipe::app {

class ServiceStatus final : public CaptureProgress, public CaptureJournal, public host::PollSource {
 public:
  // `device`: the path or URL the port is mapped to; `spooled`: how many fields wait in the
  // spool now (none: the run keeps no spool).
  ServiceStatus(const host::ServiceNotice& notice, std::string device, std::function<std::size_t()> spooled);

  // What the capture would have told without this: none is fine for either.
  void PassOn(CaptureProgress* progress, CaptureJournal* journal);

  void Waiting(RunTime& runTime) override;
  void Ended(RunTime& runTime, std::uint32_t records, const Text& destination) override;
  std::uint8_t Keep(const Text& field, const platform::LocalTime& completed) override;

  // A ping is due every `interval` the halt is reached; the manager restarts a run that
  // stops reaching it, wherever it is stuck.
  Watch WhatToWatch() const override;
  void Serve(short revents) override;

  // The run is ending: said before its last wait for the broker.
  void Stopping();

  // The status line as it stands.
  std::string Text() const;

 private:
  void SayIfChanged();

  const host::ServiceNotice& notice_;
  std::string device_;
  std::function<std::size_t()> spooled_;
  CaptureProgress* progress_ = nullptr;
  CaptureJournal* journal_ = nullptr;
  std::optional<std::chrono::microseconds> pingInterval_;
  Clock::time_point nextPing_;
  Clock::time_point nextLook_;
  bool ready_ = false;
  std::optional<platform::LocalTime> lastField_;
  std::string said_;
  std::size_t saidSpooled_ = 0;  // the count in said_
};

}  // namespace scanpipe::app
