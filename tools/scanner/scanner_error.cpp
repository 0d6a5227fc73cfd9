/*
 * Turns the errno of a failed call into a ScannerError message.
 */
#include "tools/scanner/scanner_error.h"

#include <cerrno>
#include <cstring>

namespace scanpipe::scanner {

void FailWithErrno(const std::string& what) {
  throw ScannerError(what + ": " + std::strerror(errno));
}

}  // namespace scanpipe::scanner
