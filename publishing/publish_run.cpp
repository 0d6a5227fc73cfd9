#include "publishing/publish_run.h"

#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <string_view>
#include <utility>

#include "platform/host/process/journal_priority.h"
#include "platform/host/publish/broker_url.h"
#include "publishing/collector_mark.h"

namespace scanpipe::publishing {

namespace {

// The root of the presence topics, one a wedge's port below it: scanpipe-status/till-3/COM1.
constexpr std::string_view kStatusRoot = "scanpipe-status";

// The run-time errors a destination file gives for the same refusals: in use, disk full, not written.
constexpr int kSpoolInUse = 70;

std::string MachineName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

void WriteLine(std::string_view line) {
  std::string text = std::string(host::PriorityPrefix(host::Priority::kWarning)).append("scanpipe: ").append(line).append("\n");
  std::string_view left = text;
  while (!left.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, left.data(), left.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    left.remove_prefix(static_cast<std::size_t>(written));
  }
}

PublisherSettings PublisherSettingsOf(const PublishSettings& settings, const host::Spool& spool, const std::string& port,
                                      const std::string& device) {
  PublisherSettings publisher;
  const std::string machine = MachineName();
  publisher.session.host = settings.broker.host;
  publisher.session.port = settings.broker.port;
  publisher.session.tls = settings.broker.tls;
  publisher.session.caFile = settings.caFile;
  // One name per spool: the broker keeps its session (and the collector's ids queued for it)
  // across reconnects and runs, and no two spools share it. 23 bytes at most, as every MQTT
  // 3.1.1 broker must take: 14 of the id's 16 random digits.
  publisher.session.clientId = std::string("scanpipe-").append(spool.id().substr(0, 14));
  publisher.session.user = settings.broker.user;
  publisher.session.password = settings.password;
  publisher.topic = host::ExpandTopic(settings.broker.topic, machine, port);
  const std::string folder = spool.folder();
  // A raw payload has no id a collector could name: its broker's PUBACK is all there is.
  publisher.automatic = settings.broker.ack == host::BrokerAck::kAuto && !settings.raw;
  publisher.raw = settings.raw;
  publisher.endToEnd = settings.broker.ack == host::BrokerAck::kEndToEnd || (publisher.automatic && SpoolSawCollector(folder));
  publisher.sawCollector = [folder](std::string& cause) { return RecordSpoolSawCollector(folder, cause); };
  publisher.source = {machine, port, device, spool.id(), settings.charset};
  publisher.gs1Object = settings.gs1Object;
  // Outside any field topic's tree: a collector's filter never takes a wedge's presence for a field.
  publisher.statusTopic = std::string(kStatusRoot).append("/").append(host::TopicLevelText(machine)).append("/").append(port);
  publisher.session.will = host::mqtt::Will{publisher.statusTopic, R"({"state":"offline"})", true};
  return publisher;
}

}  // namespace

std::unique_ptr<PublishRun> PublishRun::Open(const PublishSettings& settings, const std::string& port,
                                             const std::string& device, int& refusal) {
  // A flush makes nothing: a mistyped folder is said to hold nothing, not made.
  host::SpoolOpen opened = host::Spool::Open(settings.spoolFolder, {}, !settings.flush);
  if (!opened.spool) {
    WriteLine(opened.cause);
    refusal = opened.runTimeError != 0          ? opened.runTimeError
              : opened.errnoValue == ENOENT && settings.flush ? kSpooledNotDelivered
              : opened.errnoValue == EWOULDBLOCK ? kSpoolInUse
              : opened.errnoValue == ENOSPC      ? host::kSpoolFull
                                                 : host::kSpoolWriteFault;
    return nullptr;
  }
  // Damage is told once, at the open that found it; the records after it are kept and sent.
  for (const std::string& line : opened.spool->damage()) WriteLine(line);
  if (settings.broker.ack == host::BrokerAck::kBroker) ForgetSpoolSawCollector(opened.spool->folder());
  PublisherSettings publisher = PublisherSettingsOf(settings, *opened.spool, port, device);
  if (publisher.automatic) {
    WriteLine(publisher.endToEnd
                  ? "acknowledgement: end to end (ack=auto; this spool has seen a collector): a field leaves the spool only once "
                    "it is in the collector's file"
                  : "acknowledgement: the broker's (ack=auto; no collector has announced itself yet): a field leaves the "
                    "spool once the broker has it, and a broker that loses messages loses it");
  }
  std::unique_ptr<PublishRun> run(new PublishRun(std::move(opened.spool), std::move(publisher)));
  run->damaged_ = run->spool_->damage().size();
  return run;
}

PublishRun::PublishRun(std::unique_ptr<host::Spool> spool, PublisherSettings settings)
    : spool_(std::move(spool)),
      publisher_(*spool_, std::move(settings), diagnostics_),
      journal_(*spool_, {publisher_.source().port, publisher_.source().device, publisher_.source().host},
               [this](const host::SpoolEntry& entry) { publisher_.Kept(entry); }) {}

PublishRun::~PublishRun() {
  Leave();
  publisher_.Close();
}

void PublishRun::Join(host::HostCpu& cpu) {
  Leave();
  cpu.AddPollSource(publisher_);
  joined_ = &cpu;
}

void PublishRun::Leave() {
  if (joined_ != nullptr) joined_->RemovePollSource(publisher_);
  joined_ = nullptr;
}

int PublishRun::Deliver(std::optional<std::chrono::milliseconds> bound) {
  std::size_t left = spool_->unretiredCount();
  auto deadline = host::HostCpu::Clock::now() + bound.value_or(std::chrono::milliseconds(0));
  while (left != 0 && bound && joined_ != nullptr) {
    const auto now = host::HostCpu::Clock::now();
    if (now >= deadline) break;
    if (!joined_->ServeConnections(deadline - now)) break;
    if (spool_->unretiredCount() < left) {
      left = spool_->unretiredCount();
      deadline = host::HostCpu::Clock::now() + *bound;
    }
  }
  if (left == 0 && damaged_ == 0) return 0;
  if (left == 0) {
    WriteLine(std::to_string(damaged_)
                  .append(damaged_ == 1 ? " record" : " records")
                  .append(" of the spool ")
                  .append(spool_->folder())
                  .append(damaged_ == 1 ? " was" : " were")
                  .append(" lost to damage; everything else is acknowledged"));
    return kSpooledNotDelivered;
  }
  WriteLine(std::to_string(left)
                .append(left == 1 ? " field waits" : " fields wait")
                .append(" in the spool ")
                .append(spool_->folder())
                .append(bound ? std::string(", not acknowledged within ").append(std::to_string(bound->count())).append(" ms")
                              : std::string(", not acknowledged when the run was stopped"))
                .append("; the next run on it sends ")
                .append(left == 1 ? "it" : "them"));
  return kSpooledNotDelivered;
}

}  // namespace scanpipe::publishing
