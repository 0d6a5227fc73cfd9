#pragma once
// A network serial port's server may hold a small write back until its last one is acknowledged
// (Nagle's algorithm; ser2net does), while the kernel here delays that acknowledgement by up to
// 40 ms: a field sent just after a protocol answer would wait for the timer. Acknowledging at
// once after every read keeps a field's latency at the network's own. The kernel clears the
// setting as it goes, so it is made again after each read.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace scanpipe::host {

inline void AcknowledgeAtOnce(int socket) {
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

}  // namespace scanpipe::host
