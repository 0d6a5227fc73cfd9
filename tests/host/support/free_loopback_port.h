#pragma once
// A loopback port for a server a test starts.

#include <cstdint>

namespace scanpipe::testing {

// A port the kernel has just handed out and taken back: free unless someone takes it meanwhile.
std::uint16_t FreeLoopbackPort(bool ipv6 = false);

}  // namespace scanpipe::testing
