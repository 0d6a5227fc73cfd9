#pragma once
// What DOS would have reported where a host call failed with errno.

#include <cstdint>

namespace scanpipe::host {

struct DosFailure {
  enum class Kind : std::uint8_t {
    kError,     // a DOS error code
    kCritical,  // a critical-error code for INT 24h
    kFull,      // the disk is full: DOS gives a short count, or for an entry "access denied"
  };
  Kind kind = Kind::kError;
  std::uint16_t code = 0;
};

DosFailure DosFailureOfErrno(int error);

}  // namespace scanpipe::host
