#pragma once
// A socket closed with input unread is reset by the kernel, and a peer that sees the reset before
// it has read everything (a broker, an X server) drops what was written last. So the writing side
// is shut and what the peer still sends is read and dropped until it closes its end. Safe to call
// from a signal handler.

namespace scanpipe::host {

long MonotonicMilliseconds();
// Returns once the peer has closed, the socket fails, or the monotonic clock reaches untilMs; the
// descriptor stays open.
void DrainUntilClosed(int fd, long untilMs);

}  // namespace scanpipe::host
