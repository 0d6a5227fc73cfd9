#pragma once
// The fleet at a glance: the presence every wedge keeps retained on the broker, one line a
// wedge's port, sorted, with its state, its spool and how long since its last field:
//
//   till-3/COM1  online   spool 0  last field 12 s ago
//   till-4/COM1  offline  spool 2  last field 3 h 5 min ago

#include <chrono>
#include <map>
#include <string>

#include "collect/collect_options.h"

namespace scanpipe::host {

// `statuses`: each presence topic's name below the filter's fixed part, and its message.
std::string FleetLines(const std::map<std::string, std::string>& statuses, double nowSeconds);

// How long ago, as a person says it: "12 s", "4 min 10 s", "3 h 5 min", "2 d 4 h".
std::string AgoText(double seconds);

// Seconds since the epoch of an ISO 8601 time with its offset ("2026-12-24T10:15:03.123+01:00");
// a negative number for a text that is none.
double IsoSeconds(const std::string& text);

// Subscribes to the URL's filter, takes the retained presences and prints them; 0, or 1 when
// the broker could not be reached.
int ListFleet(const CollectOptions& options);

}  // namespace scanpipe::host
