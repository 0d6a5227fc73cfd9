#include "collect/stored_ids.h"

#include <optional>
#include <utility>

#include "platform/host/publish/ack_topic.h"

namespace scanpipe::host {

namespace {

// The spool and seq of a spool's id; nothing for an id of another shape (or seq 0, which no
// spool gives).
std::optional<std::pair<std::string_view, std::uint64_t>> SpoolSeq(std::string_view id) {
  const std::optional<std::string_view> spool = SpoolIdOfFieldId(id);
  if (!spool) return std::nullopt;
  const std::uint64_t seq = SeqOfFieldId(*spool, id);
  if (seq == 0) return std::nullopt;
  return std::pair{*spool, seq};
}

bool InRuns(const std::map<std::uint64_t, std::uint64_t>& runs, std::uint64_t seq) {
  auto after = runs.upper_bound(seq);
  if (after == runs.begin()) return false;
  return std::prev(after)->second >= seq;
}

}  // namespace

bool StoredIds::Has(std::string_view id) const {
  if (const auto spoolSeq = SpoolSeq(id)) {
    const auto spool = spools_.find(std::string(spoolSeq->first));
    return spool != spools_.end() && InRuns(spool->second, spoolSeq->second);
  }
  return others_.count(std::string(id)) != 0;
}

void StoredIds::Insert(std::string_view id) {
  const auto spoolSeq = SpoolSeq(id);
  if (!spoolSeq) {
    if (others_.insert(std::string(id)).second) ++count_;
    return;
  }
  Runs& runs = spools_[std::string(spoolSeq->first)];
  const std::uint64_t seq = spoolSeq->second;
  if (InRuns(runs, seq)) return;
  ++count_;
  // Joined to the run ending just before it and to the one starting just after it.
  auto after = runs.upper_bound(seq);
  auto next = after;
  if (after != runs.begin() && std::prev(after)->second + 1 == seq) {
    auto before = std::prev(after);
    before->second = seq;
    if (next != runs.end() && next->first == seq + 1) {
      before->second = next->second;
      runs.erase(next);
    }
    return;
  }
  if (next != runs.end() && next->first == seq + 1) {
    const std::uint64_t last = next->second;
    runs.erase(next);
    runs.emplace(seq, last);
    return;
  }
  runs.emplace(seq, seq);
}

}  // namespace scanpipe::host
