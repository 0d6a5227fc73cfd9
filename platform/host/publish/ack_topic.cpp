#include "platform/host/publish/ack_topic.h"

#include <charconv>

#include "platform/host/publish/broker_url.h"

namespace scanpipe::host {

std::string AckTopic(std::string_view spoolId) { return std::string(kAckRoot).append("/").append(spoolId); }

bool InAckTree(std::string_view topic) {
  return topic.starts_with(kAckRoot) && (topic.size() == kAckRoot.size() || topic[kAckRoot.size()] == '/');
}

namespace {

// The id's last two levels: the spool id and the seq's digits; false when it has fewer than four.
bool LastLevels(std::string_view id, std::string_view& spoolId, std::string_view& digits) {
  const std::size_t last = id.rfind('/');
  if (last == std::string_view::npos || last == 0) return false;
  const std::size_t before = id.rfind('/', last - 1);
  if (before == std::string_view::npos || before == 0) return false;
  // HOST/PORT before the spool id: at least one more slash with something ahead of it.
  const std::size_t port = id.rfind('/', before - 1);
  if (port == std::string_view::npos || port == 0) return false;
  spoolId = id.substr(before + 1, last - before - 1);
  digits = id.substr(last + 1);
  return !spoolId.empty() && !digits.empty();
}

}  // namespace

std::optional<std::string_view> SpoolIdOfFieldId(std::string_view id) {
  std::string_view spoolId;
  std::string_view digits;
  if (!LastLevels(id, spoolId, digits)) return std::nullopt;
  return spoolId;
}

std::uint64_t SeqOfFieldId(std::string_view spoolId, std::string_view id) {
  std::string_view ownSpool;
  std::string_view digits;
  if (!LastLevels(id, ownSpool, digits) || ownSpool != spoolId) return 0;
  // Digits alone, as the spool writes them: no sign, no leading zero, nothing after them.
  if (digits.size() > 1 && digits.front() == '0') return 0;
  std::uint64_t seq = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seq);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return seq;
}

std::string AnnouncementTopic(std::string_view collectorId) {
  return std::string(kAnnouncementLevels).append(TopicLevelText(collectorId));
}

bool IsAnnouncementTopic(std::string_view topic) {
  return topic == kLatestAnnouncement || topic.starts_with(kAnnouncementLevels);
}

std::string Announcement(std::string_view filter) { return std::string("end-to-end\n").append(filter).append("\n"); }

std::optional<std::string> AnnouncedFilter(std::string_view payload) {
  constexpr std::string_view kLead = "end-to-end\n";
  if (!payload.starts_with(kLead)) return std::nullopt;
  payload.remove_prefix(kLead.size());
  const std::size_t end = payload.find('\n');
  if (end == 0 || end == std::string_view::npos || end + 1 != payload.size()) return std::nullopt;
  return std::string(payload.substr(0, end));
}

bool FilterMatches(std::string_view filter, std::string_view topic) {
  while (true) {
    const std::size_t filterEnd = std::min(filter.find('/'), filter.size());
    const std::string_view level = filter.substr(0, filterEnd);
    if (level == "#") return true;  // the rest, the parent level too
    const std::size_t topicEnd = std::min(topic.find('/'), topic.size());
    if (level != "+" && level != topic.substr(0, topicEnd)) return false;
    const bool filterDone = filterEnd == filter.size();
    const bool topicDone = topicEnd == topic.size();
    if (topicDone) return filterDone || filter.substr(filterEnd + 1) == "#";
    if (filterDone) return false;
    filter.remove_prefix(filterEnd + 1);
    topic.remove_prefix(topicEnd + 1);
  }
}

}  // namespace scanpipe::host
