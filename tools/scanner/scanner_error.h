#pragma once
// The one way the scanner simulator fails: a message for standard error, and exit status 1.

#include <stdexcept>
#include <string>

namespace scanpipe::scanner {

class ScannerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A message built from the failing call and errno.
[[noreturn]] void FailWithErrno(const std::string& what);

}  // namespace scanpipe::scanner
