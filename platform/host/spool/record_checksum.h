#pragma once
// The CRC-32 (the polynomial of zlib and Ethernet) by which a spool record that a crash cut short
// or a disk garbled is told from a whole one.

#include <cstdint>
#include <string_view>

namespace scanpipe::host {

std::uint32_t RecordChecksum(std::string_view bytes);

}  // namespace scanpipe::host
