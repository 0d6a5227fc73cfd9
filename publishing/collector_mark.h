#pragma once
// A spool that has once seen a collector announce itself keeps end-to-end acknowledgement under
// ack=auto: the file "end-to-end" in the spool's folder says so. A broker that forgets retained
// messages at a restart (Mosquitto's defaults) must not switch the spool back to the broker's
// PUBACKs, which that very broker would make lossy.

#include <string>

namespace scanpipe::publishing {

bool SpoolSawCollector(const std::string& spoolFolder);
// Made durable (the file and its name); false with the cause when it cannot be.
bool RecordSpoolSawCollector(const std::string& spoolFolder, std::string& cause);
// ack=broker, asked for: the spool forgets the collector.
void ForgetSpoolSawCollector(const std::string& spoolFolder);

}  // namespace scanpipe::publishing
