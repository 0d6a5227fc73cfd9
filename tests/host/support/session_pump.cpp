/*
 * Serves a set of sessions from one thread with a single poll over their descriptors, and moves
 * what each reports into the record paired with it. Each round gathers, tests the caller's
 * condition, sleeps until something is ready or due, serves the ready descriptors and then ticks
 * every session. Sessions and records are held by pointer, so both must outlive the pump's runs.
 */
#include "tests/host/support/session_pump.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace scanpipe::testing {

namespace {
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kLongestSleep{20};  // so that `done` is looked at often
}  // namespace

std::size_t SessionRecord::Count(host::SessionNotice::Kind kind) const {
  return static_cast<std::size_t>(std::count_if(notices.begin(), notices.end(), [&](const host::SessionNotice& n) { return n.kind == kind; }));
}

std::string SessionRecord::NoticeLines() const {
  std::string lines;
  for (const host::SessionNotice& notice : notices) lines.append(notice.text).append("\n");
  return lines;
}

void SessionPump::Gather() {
  // One time serves the whole pass, and noticeTimes grows together with notices, so the two match
  // index for index.
  const Clock::time_point now = Clock::now();
  for (Entry& entry : entries_) {
    for (const std::uint16_t id : entry.session->TakeAcknowledged()) entry.record->acknowledged.push_back(id);
    for (host::ReceivedMessage& message : entry.session->TakeReceived()) entry.record->received.push_back(std::move(message));
    for (host::SessionNotice& notice : entry.session->TakeNotices()) {
      entry.record->notices.push_back(std::move(notice));
      entry.record->noticeTimes.push_back(now);
    }
  }
}

bool SessionPump::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const Clock::time_point deadline = Clock::now() + bound;
  for (;;) {
    // Gathering first lets `done` see what the last round produced; even a bound of zero gets one
    // look.
    Gather();
    if (done()) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    Clock::time_point wake = std::min(deadline, now + kLongestSleep);
    std::vector<pollfd> watched;
    std::vector<Entry*> owners;
    for (Entry& entry : entries_) {
      wake = std::min(wake, entry.session->NextTick());
      // A session with no descriptor is not polled, but its next tick still bounds the sleep and
      // it is still ticked. Skipping it shifts the indices, hence the parallel owners.
      if (entry.session->Descriptor() < 0) continue;
      watched.push_back({entry.session->Descriptor(), static_cast<short>(POLLIN | (entry.session->WantsWrite() ? POLLOUT : 0)), 0});
      owners.push_back(&entry);
    }
    const auto sleep = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now);
    // An overdue tick gives a negative difference, which poll would take as a wait without limit,
    // so it is raised to 0.
    const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(std::max<std::int64_t>(sleep.count(), 0)));
    if (ready > 0) {
      for (std::size_t i = 0; i < watched.size(); ++i) {
        host::MqttSession& session = *owners[i]->session;
        // The descriptor may have changed under an earlier call: serve only the one polled.
        if (session.Descriptor() != watched[i].fd) continue;
        if (watched[i].revents & (POLLIN | POLLHUP | POLLERR)) session.Readable();
        // Readable may have closed or replaced the descriptor, so it is compared again before
        // writing.
        if (session.Descriptor() == watched[i].fd && (watched[i].revents & POLLOUT)) session.Writable();
      }
    }
    for (Entry& entry : entries_) entry.session->Tick();
  }
}

void SessionPump::RunFor(std::chrono::milliseconds span) {
  (void)RunUntil([] { return false; }, span);
}

}  // namespace scanpipe::testing
