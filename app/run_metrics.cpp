#include "app/run_metrics.h"

#include <cstdio>

namespace scanpipe::app {

namespace {

void Series(std::string& text, const char* name, const char* type, const char* help, const std::string& labels,
            const std::string& value) {
  text.append("# HELP ").append(name).append(" ").append(help).append("\n");
  text.append("# TYPE ").append(name).append(" ").append(type).append("\n");
  text.append(name).append(labels).append(" ").append(value).append("\n");
}

std::string Number(std::uint64_t value) { return std::to_string(value); }

std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

}  // namespace

std::string LabelValue(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string MetricsText(const RunMetrics& metrics) {
  const std::string labels = "{port=\"" + LabelValue(metrics.port) + "\",device=\"" + LabelValue(metrics.device) + "\"}";
  std::string text;
  Series(text, "scanpipe_ready", "gauge", "Whether the port is open and the destination ready.", labels,
         metrics.ready ? "1" : "0");
  Series(text, "scanpipe_fields_read_total", "counter", "Fields the device completed.", labels, Number(metrics.read));
  Series(text, "scanpipe_fields_written_total", "counter", "Fields written durably to the destination.", labels,
         Number(metrics.written));
  Series(text, "scanpipe_fields_refused_total", "counter", "Fields the field rules or the keys refused.", labels,
         Number(metrics.refused));
  Series(text, "scanpipe_device_present", "gauge", "Whether the port's device is open and has not gone.", labels,
         metrics.devicePresent ? "1" : "0");
  Series(text, "scanpipe_device_reconnects_total", "counter", "Times the device was opened again after it went.", labels,
         Number(metrics.deviceReconnects));
  if (metrics.lastField) {
    Series(text, "scanpipe_last_field_timestamp_seconds", "gauge", "When the last field was completed, in seconds since the epoch.",
           labels, Seconds(*metrics.lastField));
  }
  if (const auto& publishing = metrics.publishing) {
    Series(text, "scanpipe_fields_published_total", "counter", "Messages handed to the broker, sent again ones too.", labels,
           Number(publishing->published));
    Series(text, "scanpipe_fields_acknowledged_total", "counter", "Fields retired from the spool on acknowledgement.", labels,
           Number(publishing->acknowledged));
    Series(text, "scanpipe_spool_entries", "gauge", "Fields waiting in the spool for an acknowledgement.", labels,
           Number(publishing->spoolEntries));
    Series(text, "scanpipe_spool_bytes", "gauge", "Bytes the spool's files hold.", labels, Number(publishing->spoolBytes));
    Series(text, "scanpipe_broker_reconnects_total", "counter", "Connections to the broker after the first.", labels,
           Number(publishing->brokerReconnects));
  }
  return text;
}

}  // namespace scanpipe::app
