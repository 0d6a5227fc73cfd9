#pragma once
// The first line of a small text file such as a sysfs attribute, read with plain system calls:
// the C++ file streams would bring the whole locale machinery into every run's memory.

#include <string>

namespace scanpipe::host {

// Without its line end; empty when the file cannot be read.
std::string FirstLineOf(const std::string& path);

}  // namespace scanpipe::host
