#pragma once
// Small text files such as a sysfs attribute or a /proc entry, read with plain system calls: the
// C++ file streams would bring the whole locale machinery into every run's memory.

#include <string>

namespace scanpipe::host {

// Without its line end; empty when the file cannot be read.
std::string FirstLineOf(const std::string& path);
// The whole file, up to `most` bytes; empty when it cannot be read.
std::string TextOf(const std::string& path, std::size_t most = 64 * 1024);

}  // namespace scanpipe::host
