/*
 * Moves one attempt from name lookup to connected socket, a step for each Advance call. The lookup
 * object lives only until it has answered, so its presence tells the other methods which phase is
 * under way. One deadline, fixed at construction, covers the lookup and all addresses together.
 */
#include "platform/host/publish/broker_connect.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/host/network/bounded_connect.h"
#include "platform/host/process/failure_cause.h"

namespace scanpipe::host {

BrokerConnect::BrokerConnect(const std::string& host, std::uint16_t port, const std::string& subject,
                             std::chrono::milliseconds bound)
    : subject_(subject), deadline_(Clock::now() + bound), lookup_(std::make_unique<NameLookup>(host, port, subject)) {}

BrokerConnect::~BrokerConnect() {
  if (socket_ >= 0) ::close(socket_);
}

int BrokerConnect::Descriptor() const {
  if (lookup_) return lookup_->Descriptor();
  return socket_;
}

bool BrokerConnect::WantsWrite() const { return !lookup_ && socket_ >= 0 && step_ == Step::kUnderWay; }

BrokerConnect::Step BrokerConnect::Advance() {
  // An outcome is final: later calls repeat it and never poll a socket already taken or closed.
  if (step_ != Step::kUnderWay) return step_;
  if (lookup_) {
    switch (lookup_->Read()) {
      case NameLookup::Step::kLooking:
        if (Clock::now() < deadline_) return step_;
        lookup_->GiveUp();
        return step_ = Step::kFailed;
      case NameLookup::Step::kFailed: return step_ = Step::kFailed;
      case NameLookup::Step::kFound:
        addresses_ = lookup_->Addresses();
        lookup_.reset();
        return TryNextAddress();
    }
  }
  pollfd done{socket_, POLLOUT, 0};
  // A zero timeout only looks. Not ready counts as still under way until the deadline.
  if (::poll(&done, 1, 0) <= 0) {
    if (Clock::now() < deadline_) return step_;
    return Fail(ETIMEDOUT);
  }
  const int failure = FinishConnect(socket_);
  if (failure == 0) return step_ = Step::kConnected;
  ::close(socket_);
  socket_ = -1;
  lastCause_ = failure;
  return TryNextAddress();
}

BrokerConnect::Step BrokerConnect::TryNextAddress() {
  while (next_ < addresses_.size()) {
    if (Clock::now() >= deadline_) return Fail(ETIMEDOUT);
    socket_ = StartConnect(addresses_[next_++]);
    // The step is still kUnderWay here, so even a connect that completes at once is reported by
    // the next Advance.
    if (socket_ >= 0) return step_;
    lastCause_ = errno;
  }
  // The last address's error is the one noted; an empty address list leaves the initial
  // EHOSTUNREACH.
  return Fail(lastCause_);
}

BrokerConnect::Step BrokerConnect::Fail(int cause) {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  NoteFailureCause(subject_, cause);
  return step_ = Step::kFailed;
}

// Leaving -1 behind keeps the destructor from closing the caller's socket.
int BrokerConnect::TakeSocket() { return std::exchange(socket_, -1); }

}  // namespace scanpipe::host
