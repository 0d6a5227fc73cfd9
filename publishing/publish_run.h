#pragma once
// A run that publishes: the spool opened before any port, the capture's records kept there and
// handed to the publisher, which the halt serves beside the ports; at the end a bounded wait for
// the acknowledgements. What is not acknowledged by then stays spooled for the next run, and
// the run says so with its own exit status.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/host/machine/host_cpu.h"
#include "platform/host/process/standard_error_diagnostics.h"
#include "publishing/field_publisher.h"
#include "publishing/publish_settings.h"
#include "publishing/spool_journal.h"

namespace scanpipe::publishing {

// Every field is in the spool, but not all were acknowledged in time. No run-time error has it.
inline constexpr int kSpooledNotDelivered = 3;
// How long the end of a run waits for the broker without one acknowledgement more.
inline constexpr std::chrono::seconds kDeliveryBound{5};

class PublishRun {
 public:
  // The spool is opened here; none (and the line written, `refusal` set to the exit status)
  // when it cannot be. `port`: "COM1"; `device`: the path or URL it is mapped to.
  static std::unique_ptr<PublishRun> Open(const PublishSettings& settings, const std::string& port,
                                          const std::string& device, int& refusal);
  ~PublishRun();

  CaptureJournal& journal() { return journal_; }
  // How the journal finds the destination file of a DOS handle, to say where its lines go.
  void SetDiskFileLookup(SpoolJournal::DiskFileLookup lookup) { journal_.SetDiskFileLookup(std::move(lookup)); }
  // The fields kept in the spool and not yet acknowledged, and the bytes the spool holds.
  std::size_t spooled() const { return spool_->unretiredCount(); }
  std::uint64_t spoolBytes() const { return spool_->bytesHeld(); }
  const PublisherCounts& counts() const { return publisher_.counts(); }
  // The run's presence on the broker's status topic (a JSON object), kept retained.
  void SetStatus(std::string payload) { publisher_.SetStatus(std::move(payload)); }
  // The publisher joins the halt's poll of `cpu` until Leave or the end of this object.
  void Join(host::HostCpu& cpu);
  void Leave();
  // Serves the broker alone until every spooled entry is retired, or `bound` passes without one
  // more retired (or a signal ends the run); none: no wait, for a run that was asked to stop.
  // 0, or kSpooledNotDelivered with its line written: fields left, or records lost to damage.
  int Deliver(std::optional<std::chrono::milliseconds> bound);

 private:
  PublishRun(std::unique_ptr<host::Spool> spool, PublisherSettings settings);

  std::unique_ptr<host::Spool> spool_;
  host::StandardErrorDiagnostics diagnostics_;
  FieldPublisher publisher_;
  SpoolJournal journal_;
  host::HostCpu* joined_ = nullptr;
  std::size_t damaged_ = 0;  // records the open found damaged: the run cannot end 0
};

}  // namespace scanpipe::publishing
