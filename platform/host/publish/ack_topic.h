#pragma once
// Where the collector's end-to-end acknowledgements travel: "scanpipe-ack/SPOOLID", one topic
// per spool and outside the tree of every field topic, so a subscriber to the fields' filter sees
// only fields. A spool id is hexadecimal, which every broker carries unchanged in a topic level
// (RabbitMQ turns a "." into a "/").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scanpipe::host {

inline constexpr std::string_view kAckRoot = "scanpipe-ack";

// The acknowledgement topic of the spool with this id.
std::string AckTopic(std::string_view spoolId);
// Whether the topic lies in the acknowledgements' tree (its first level is kAckRoot).
bool InAckTree(std::string_view topic);

// A field's message id is HOST/PORT/SPOOLID/SEQ: its spool id, or nothing for an id of another
// shape (no field of ours).
std::optional<std::string_view> SpoolIdOfFieldId(std::string_view id);
// The id's sequence number when it names an entry of the spool `spoolId`; 0 otherwise. The host
// and the port before them are not compared: the spool and the seq name the entry alone.
std::uint64_t SeqOfFieldId(std::string_view spoolId, std::string_view id);

// A collector that acknowledges end to end says so at every connect in a retained message on
// "scanpipe-ack/collector/CLIENTID": "end-to-end", a LF, the filter it stores, a LF. A publisher
// left to choose (ack=auto) takes the collector's word for a topic the filter matches.
// The same goes on "scanpipe-ack/collector" itself, which the last collector to connect holds:
// RabbitMQ hands retained messages to a subscriber of that very topic only, never to a filter.
inline constexpr std::string_view kAnnouncementLevels = "scanpipe-ack/collector/";
inline constexpr std::string_view kLatestAnnouncement = "scanpipe-ack/collector";
std::string AnnouncementTopic(std::string_view collectorId);
bool IsAnnouncementTopic(std::string_view topic);
std::string Announcement(std::string_view filter);
// The filter an announcement names, or nothing for a message that is none.
std::optional<std::string> AnnouncedFilter(std::string_view payload);

// Whether MQTT delivers a message on `topic` to a subscriber of `filter` (+ one level, # the rest).
bool FilterMatches(std::string_view filter, std::string_view topic);

}  // namespace scanpipe::host
