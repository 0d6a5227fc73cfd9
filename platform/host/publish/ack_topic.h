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

}  // namespace scanpipe::host
