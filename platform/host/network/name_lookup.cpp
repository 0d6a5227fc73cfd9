/*
 * Turns a host and port into a list of socket addresses without letting a slow resolver block the
 * caller. A numeric address is converted in the process itself; any other name goes to a forked
 * child, which writes one fixed-size Answer into a pipe and exits. LookUpName waits for that
 * answer until a deadline, while NameLookup exposes the pipe to its owner's poll and gathers the
 * bytes over as many Read calls as they take. On both paths the child is reaped before the lookup
 * is done with it, and a failure is noted under the subject.
 */
#include "platform/host/network/name_lookup.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/host/process/failure_cause.h"
#include "platform/host/process/retry_interrupted.h"
#include "platform/host/process/stop_signals.h"

namespace scanpipe::host {

namespace {

using Clock = std::chrono::steady_clock;

// More addresses than this are not tried within one bound anyway.
constexpr int kMostAddresses = 16;

// What the child sends back: the resolver's result, then the addresses.
struct Answer {
  // Answer holds no pointers, so its bytes can cross the pipe as they are; the child is a fork of
  // this process and shares its layout.
  int result;  // getaddrinfo's
  int error;   // errno, for EAI_SYSTEM
  int count;
  ResolvedAddress addresses[kMostAddresses];
};

struct AddressListDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

Answer Resolve(const std::string& host, std::uint16_t port, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is passed as decimal digits, so no service name is ever looked up.
  hints.ai_flags = AI_NUMERICSERV | flags;
  addrinfo* found = nullptr;
  Answer answer{};
  answer.result = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  // Taken at once, since later calls may change errno; it has meaning only when the result is
  // EAI_SYSTEM.
  answer.error = errno;
  const std::unique_ptr<addrinfo, AddressListDeleter> list(found);
  for (const addrinfo* a = found; a && answer.count < kMostAddresses; a = a->ai_next) {
    ResolvedAddress& r = answer.addresses[answer.count++];
    r = {a->ai_family, a->ai_socktype, a->ai_protocol, a->ai_addrlen, {}};
    std::memcpy(&r.address, a->ai_addr, std::min<std::size_t>(a->ai_addrlen, sizeof r.address));
  }
  return answer;
}

// In the child: no handler of the run's (they would put its devices back) and no signal held.
[[noreturn]] void ResolveInChild(const std::string& host, std::uint16_t port, int out) {
  // Handlers are reset before the mask is emptied: a signal held until then would otherwise run
  // the parent's handler in the child.
  for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const Answer answer = Resolve(host, port, 0);
  const auto* bytes = reinterpret_cast<const char*>(&answer);
  // A pipe may take fewer bytes than offered, so the rest is sent from where the last write
  // stopped.
  for (std::size_t sent = 0; sent < sizeof answer;) {
    const ssize_t count = ::write(out, bytes + sent, sizeof answer - sent);
    if (count <= 0 && errno != EINTR) break;
    if (count > 0) sent += static_cast<std::size_t>(count);
  }
  ::_exit(0);
}

// The child's answer, or nothing once the deadline passes or a stop signal comes.
std::optional<Answer> AwaitChild(int in, Clock::time_point deadline) {
  Answer answer{};
  auto* bytes = reinterpret_cast<char*>(&answer);
  std::size_t got = 0;
  while (got < sizeof answer) {
    // Worked out anew each round, so an answer arriving in pieces cannot stretch the deadline.
    // With 1.5 s left, the limit is 1 s and 500,000,000 ns.
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    const timespec limit{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
    pollfd wait{in, POLLIN, 0};
    const int ready = SleepInPoll(&wait, 1, &limit);
    if (ready < 0 && errno == EINTR) return std::nullopt;
    if (ready <= 0) continue;
    const ssize_t count = RetryInterrupted([&] { return ::read(in, bytes + got, sizeof answer - got); });
    if (count <= 0) return std::nullopt;  // the child died without answering
    got += static_cast<std::size_t>(count);
  }
  return answer;
}

std::optional<Answer> ResolveBounded(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                                     const std::string& subject) {
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) {
    NoteFailureCause(subject, errno);
    return std::nullopt;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    NoteFailureCause(subject, errno);
    ::close(channel[0]);
    ::close(channel[1]);
    return std::nullopt;
  }
  if (child == 0) ResolveInChild(host, port, channel[1]);
  ::close(channel[1]);
  // The parent's write end is closed by now, so a child that dies shows as end of file instead of
  // a wait to the deadline.
  const std::optional<Answer> answer = AwaitChild(channel[0], deadline);
  ::close(channel[0]);
  // Without an answer the child may still be inside the resolver, and the waitpid below would
  // block for as long as it stays there.
  if (!answer) ::kill(child, SIGKILL);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (!answer) {
    NoteFailureCause(subject + ": the name lookup of " + host + " gave no answer in time");
  }
  return answer;
}

}  // namespace

std::optional<std::vector<ResolvedAddress>> LookUpName(const std::string& host, std::uint16_t port,
                                                       Clock::time_point deadline, const std::string& subject) {
  // An address needs no resolver, and no child.
  Answer answer = Resolve(host, port, AI_NUMERICHOST);
  // With AI_NUMERICHOST this result means the host is not a numeric address, so it is the one that
  // leads to the child; other errors are reported below.
  if (answer.result == EAI_NONAME) {
    const std::optional<Answer> found = ResolveBounded(host, port, deadline, subject);
    if (!found) return std::nullopt;
    answer = *found;
  }
  if (answer.result != 0) {
    if (answer.result == EAI_SYSTEM) NoteFailureCause(subject, answer.error);
    else NoteFailureCause(subject + ": " + ::gai_strerror(answer.result));
    return std::nullopt;
  }
  return std::vector<ResolvedAddress>(answer.addresses, answer.addresses + answer.count);
}

NameLookup::NameLookup(const std::string& host, std::uint16_t port, const std::string& subject)
    : host_(host), subject_(subject) {
  // A numeric host settles here: no child is started, Descriptor() stays -1 and the first Read()
  // returns the final step.
  const Answer answer = Resolve(host, port, AI_NUMERICHOST);
  if (answer.result != EAI_NONAME) {
    addresses_.assign(answer.addresses, answer.addresses + answer.count);
    Settle(answer.result, answer.error);
    return;
  }
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) {
    Settle(EAI_SYSTEM, errno);
    return;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    // Saved before the closes, which may overwrite errno.
    const int cause = errno;
    ::close(channel[0]);
    ::close(channel[1]);
    Settle(EAI_SYSTEM, cause);
    return;
  }
  if (child == 0) ResolveInChild(host, port, channel[1]);
  ::close(channel[1]);
  ::fcntl(channel[0], F_SETFL, O_NONBLOCK);
  // The read end is non-blocking by now, which lets Read() loop until the pipe is empty without
  // stalling the owner's poll.
  channel_ = channel[0];
  child_ = child;
}

NameLookup::~NameLookup() { EndChild(); }

// Both members go back to -1, so the destructor can call this again after Read() or GiveUp()
// without closing or killing twice.
void NameLookup::EndChild() {
  if (channel_ >= 0) ::close(channel_);
  channel_ = -1;
  if (child_ > 0) {
    ::kill(child_, SIGKILL);  // after its answer it has exited, or is about to
    while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  child_ = -1;
}

// The addresses must be assigned before this call, as a failure clears them and a success leaves
// them alone.
void NameLookup::Settle(int result, int error) {
  if (result == 0) {
    step_ = Step::kFound;
    return;
  }
  step_ = Step::kFailed;
  addresses_.clear();
  if (result == EAI_SYSTEM) NoteFailureCause(subject_, error);
  else NoteFailureCause(subject_ + ": " + ::gai_strerror(result));
}

NameLookup::Step NameLookup::Read() {
  while (step_ == Step::kLooking) {
    char chunk[sizeof(Answer)];
    // Asks only for the bytes still lacking, so neither chunk nor the gathered answer can exceed
    // one Answer.
    const ssize_t count = RetryInterrupted([&] { return ::read(channel_, chunk, sizeof(Answer) - answer_.size()); });
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (count <= 0) {  // the child died without answering
      EndChild();
      step_ = Step::kFailed;
      NoteFailureCause(subject_ + ": the name lookup of " + host_ + " gave no answer");
      break;
    }
    answer_.insert(answer_.end(), chunk, chunk + count);
    // A partial answer stays in answer_; the next read carries on from it, in this call or a later
    // one.
    if (answer_.size() < sizeof(Answer)) continue;
    Answer answer{};
    std::memcpy(&answer, answer_.data(), sizeof answer);
    EndChild();
    // Keeps the count from the pipe within the array before it is used as a range.
    const int found = std::clamp(answer.count, 0, kMostAddresses);
    addresses_.assign(answer.addresses, answer.addresses + found);
    Settle(answer.result, answer.error);
  }
  return step_;
}

void NameLookup::GiveUp() {
  // A lookup already settled keeps its result, even if the deadline passes afterwards.
  if (step_ != Step::kLooking) return;
  EndChild();
  step_ = Step::kFailed;
  NoteFailureCause(subject_ + ": the name lookup of " + host_ + " gave no answer in time");
}

}  // namespace scanpipe::host
