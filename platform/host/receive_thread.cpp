#include "platform/host/receive_thread.h"

#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>

namespace scanpipe::host {

namespace lsr = platform::uart::lsr;
using Clock = HostCpu::Clock;

namespace {

constexpr std::size_t kReadChunk = 256;
constexpr Clock::duration kLookAgain = HostCpu::kTickPeriod;
// Characters delivered back to back into one halt, before the main line has woken to take them:
// well below the run time's 256-byte ring, which the halt found empty.
constexpr std::uint32_t kBurstPerHalt = 64;
// A line whose cable is cut reads as a continuous break: how a device that went away shows.
constexpr ReceivedChar kDeviceGone{0, lsr::kFramingError | lsr::kBreak};

// One read's characters: each byte gives at most one, an FFh held over from the read before one
// more, and a device that has gone one more.
constexpr std::size_t kMostPerRead = kReadChunk + 2;

// Made on the main line, so that the thread never allocates. The thread still frees its start-up
// state as it exits, and a thread's first free has the allocator map an arena of its own (128 MiB
// of address space, three system calls) on the way out of every close: one arena serves both.
std::vector<ReceivedChar> PendingStore() {
  [[maybe_unused]] static const bool oneArena = ::mallopt(M_ARENA_MAX, 1) == 1;
  std::vector<ReceivedChar> chars;
  chars.reserve(kMostPerRead);
  return chars;
}

timespec ToTimespec(Clock::duration duration) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
  const auto positive = ns < 0 ? 0 : ns;
  return {static_cast<time_t>(positive / 1'000'000'000), static_cast<long>(positive % 1'000'000'000)};
}

}  // namespace

ReceiveThread::ReceiveThread(HostUart& uart, TermiosLine& line, InterruptWiring wiring)
    : uart_(uart),
      line_(line),
      wiring_(wiring),
      counts_(line.ReadErrorCounts()),
      pending_(PendingStore()),
      stopEvent_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      thread_([this] { Run(); }) {}

ReceiveThread::~ReceiveThread() {
  stopping_.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(stopEvent_, &one, sizeof one);
  wiring_.cpu.WakeDevices();
  thread_.join();
  ::close(stopEvent_);
}

void ReceiveThread::Run() {
  std::size_t next = 0;
  bool deviceGone = false;
  bool raised = false;  // the last load raised an interrupt
  Clock::time_point lastLoad{};
  while (!stopping_.load()) {
    if (next == pending_.size()) {
      pending_.clear();
      next = 0;
      // An interrupt held back by the 8259 mask, IER or OUT2 is looked at again each character
      // time; with none waiting, the thread sleeps until the device has something.
      const bool heldBack = uart_.InterruptOutput();
      std::optional<Clock::duration> timeout;
      if (heldBack) timeout = std::min<Clock::duration>(CharacterTime(uart_.format()), kLookAgain);
      const Wake wake = WaitForDevice(deviceGone, timeout);
      if (wake == Wake::kStop) break;
      if (wake == Wake::kDevice) deviceGone = Collect();
      if (pending_.empty()) {
        if (heldBack) raised = Deliver();
        continue;
      }
    }
    Pace(lastLoad, raised);
    if (stopping_.load()) break;
    const bool interrupt = uart_.Receive(pending_[next++]);
    lastLoad = Clock::now();
    raised = interrupt && Deliver();
  }
}

ReceiveThread::Wake ReceiveThread::WaitForDevice(bool deviceGone,
                                                 std::optional<Clock::duration> timeout) {
  std::array<pollfd, 2> watched{{{stopEvent_, POLLIN, 0}, {line_.fd(), POLLIN, 0}}};
  // A device that has gone would report its hang-up for ever: only the stop is watched then.
  const nfds_t count = deviceGone ? 1 : 2;
  timespec limit{};
  if (timeout) limit = ToTimespec(*timeout);
  for (;;) {
    const int ready = ::ppoll(watched.data(), count, timeout ? &limit : nullptr, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    if (watched[0].revents != 0 || stopping_.load()) return Wake::kStop;
    deviceEvents_ = watched[1].revents;
    if (ready > 0 && deviceEvents_ != 0) return Wake::kDevice;
    return Wake::kTimeout;
  }
}

void ReceiveThread::Pace(Clock::time_point lastLoad, bool& raised) {
  if (raised && wiring_.cpu.HaltOpenFor(kBurstPerHalt)) return;
  for (;;) {
    const Clock::time_point now = Clock::now();
    const Clock::time_point due = lastLoad + CharacterTime(uart_.format());
    if (now >= due || stopping_.load()) return;
    // A load the mask, IER or OUT2 held back is served as soon as they let it through, as on a
    // PC: the next character must not overrun it.
    if (!raised && uart_.InterruptOutput()) raised = Deliver();
    // The open may change the rate meanwhile (before it, the divisor can be anything): the
    // character time is taken again at least each tick.
    const Clock::time_point until = std::min(due, now + kLookAgain);
    if (raised) {
      if (wiring_.cpu.WaitUntilHalted(until)) return;
    } else {
      SleepUntil(until);
    }
  }
}

void ReceiveThread::SleepUntil(Clock::time_point deadline) {
  const Clock::duration left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return;
  pollfd stop{stopEvent_, POLLIN, 0};
  const timespec limit = ToTimespec(left);
  ::ppoll(&stop, 1, &limit, nullptr);
}

bool ReceiveThread::Collect() {
  std::array<std::uint8_t, kReadChunk> chunk{};
  const TermiosLine::Input input = line_.Read(chunk);
  if (input.count > 0) {
    const MarkMeaning meaning = MeaningOfMarks();
    const std::size_t before = pending_.size();
    decoder_.Feed(std::span(chunk.data(), input.count), meaning, pending_);
    if (overrunPending_ && pending_.size() > before) {
      pending_[before].lineStatus |= lsr::kOverrun;
      overrunPending_ = false;
    }
  }
  // A hang-up or error with nothing left to read: the device has gone (a USB adapter pulled).
  const bool gone = input.hungUp || (input.count == 0 && (deviceEvents_ & (POLLHUP | POLLERR | POLLNVAL)));
  if (gone) pending_.push_back(kDeviceGone);
  return gone;
}

MarkMeaning ReceiveThread::MeaningOfMarks() {
  // The tty marks parity and framing errors the same way: with parity on, a mark is taken for a
  // parity error unless the driver's counts show framing errors and no parity errors.
  MarkMeaning meaning{uart_.format().parity != Parity::kNone ? lsr::kParityError : lsr::kFramingError,
                      lsr::kBreak};
  if (!counts_) return meaning;
  const std::optional<TermiosLine::ErrorCounts> now = line_.ReadErrorCounts();
  if (!now) return meaning;
  const bool frames = now->frame != counts_->frame;
  const bool parities = now->parity != counts_->parity;
  const bool breaks = now->brk != counts_->brk;
  if (frames && !parities) meaning.character = lsr::kFramingError;
  if (parities && !frames) meaning.character = lsr::kParityError;
  if (frames && !breaks) meaning.zero = lsr::kFramingError;
  if (now->overrun != counts_->overrun) overrunPending_ = true;
  counts_ = now;
  return meaning;
}

bool ReceiveThread::Deliver() {
  if (wiring_.pic.Masked(wiring_.irq)) return false;
  wiring_.cpu.RaiseInterrupt(wiring_.vector);
  return true;
}

}  // namespace scanpipe::host
