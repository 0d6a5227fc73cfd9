#pragma once
// A TCP connection to a network serial port, given up after a bound: a server that is down or a
// route that swallows packets gives an error in a few seconds, not the kernel's minutes.

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/host/network/name_lookup.h"

namespace scanpipe::host {

inline constexpr std::chrono::milliseconds kConnectBound{4000};
// A connection over which nothing has been acknowledged for this long (keep-alive probes after
// 5 idle seconds, or bytes sent) has gone: a server whose power was cut is noticed within it.
inline constexpr std::chrono::milliseconds kSilenceBound{10000};

// A connected, non-blocking, close-on-exec socket with TCP_NODELAY and the keep-alive, or -1
// after noting the cause under `subject` (NoteFailureCause). Every address the name gives is
// tried in turn within the one bound.
int ConnectBounded(const std::string& host, std::uint16_t port, const std::string& subject,
                   std::chrono::milliseconds bound = kConnectBound);

// The connect of one address taken apart, for an owner whose own poll waits on it: a
// non-blocking, close-on-exec socket whose connect is under way or done, or -1 with errno set.
int StartConnect(const ResolvedAddress& address);
// Once the started socket is writable: 0 when it is connected, now with TCP_NODELAY and the
// keep-alive as ConnectBounded gives it; otherwise the errno of the failure.
int FinishConnect(int socket);

}  // namespace scanpipe::host
