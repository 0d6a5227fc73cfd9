#pragma once
// One attempt to reach the broker, for a session that the halt's poll drives: the name lookup,
// then a TCP connect to each of its addresses in turn, all within one bound, each step taken
// when the poll reports its descriptor ready or the bound has passed. Nothing here waits.

#include <chrono>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/network/name_lookup.h"

namespace scanpipe::host {

class BrokerConnect {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Step : std::uint8_t { kUnderWay, kConnected, kFailed };

  BrokerConnect(const std::string& host, std::uint16_t port, const std::string& subject,
                std::chrono::milliseconds bound);
  ~BrokerConnect();  // closes a socket not taken
  BrokerConnect(const BrokerConnect&) = delete;
  BrokerConnect& operator=(const BrokerConnect&) = delete;

  int Descriptor() const;   // the lookup's pipe (readable) or the socket (writable when done)
  bool WantsWrite() const;  // a connect is under way
  Clock::time_point Deadline() const { return deadline_; }

  // Looks at the step under way, without waiting. kFailed has noted its cause
  // (NoteFailureCause), as ConnectBounded does.
  Step Advance();
  // The connected socket, which the caller then owns.
  int TakeSocket();

 private:
  Step TryNextAddress();
  Step Fail(int cause);

  std::string subject_;
  Clock::time_point deadline_;
  std::unique_ptr<NameLookup> lookup_;  // until it has answered
  std::vector<ResolvedAddress> addresses_;
  std::size_t next_ = 0;  // the address to try after the one under way
  int socket_ = -1;
  int lastCause_ = EHOSTUNREACH;
  Step step_ = Step::kUnderWay;
};

}  // namespace scanpipe::host
