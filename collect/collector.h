#pragma once
// The collector's run: one poll over the broker connection, on one thread. Each round the
// messages received are stored (those whose id the file has are not stored again), the file is
// made durable, and only then does the broker get its PUBACKs and the publisher its end-to-end
// acknowledgements: the ids, each followed by a LF, at QoS 1 on their spool's acknowledgement
// topic (ack_topic.h).
// SIGTERM and SIGINT end the run between rounds, so nothing acknowledged is less than durable.

#include <string>

#include "collect/collect_options.h"

namespace scanpipe::host {

// The client id the collector takes unless told: a hash of the host's name and FILE's absolute
// path, so that a restart finds its session and two files on one host do not share it; 23 bytes.
std::string CollectorClientId(const std::string& host, const std::string& file);

// The run, until a stop or a failure; its exit status (collect_options.h).
int RunCollector(const CollectOptions& options);

}  // namespace scanpipe::host
