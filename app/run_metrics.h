#pragma once
// A capture's metrics in Prometheus' text format, for node_exporter's textfile collector: each
// series labelled with the port and the device it is mapped to, counters ending in _total, the
// last field's time in seconds since the epoch.

#include <cstdint>
#include <optional>
#include <string>

namespace scanpipe::app {

// What a run that publishes adds.
struct PublishingMetrics {
  std::uint64_t published = 0;
  std::uint64_t acknowledged = 0;
  std::uint64_t spoolEntries = 0;
  std::uint64_t spoolBytes = 0;
  std::uint64_t brokerReconnects = 0;
};

struct RunMetrics {
  std::string port;    // COM1
  std::string device;  // the path or URL it is mapped to
  bool ready = false;  // the port is open and the destination ready
  std::uint64_t read = 0;     // fields the device completed
  std::uint64_t written = 0;  // records made durable at the destination
  std::uint64_t refused = 0;  // fields the field rules or the keys refused
  std::optional<double> lastField;  // seconds since the epoch; none before the first
  bool devicePresent = false;
  std::uint64_t deviceReconnects = 0;  // the device opened again after it went
  std::optional<PublishingMetrics> publishing;  // with --publish only
};

std::string MetricsText(const RunMetrics& metrics);

// A label's value as the format writes it: backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& text);

}  // namespace scanpipe::app
