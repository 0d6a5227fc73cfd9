/*
 * Sorts errno values into the three kinds of DOS failure. The code must be read together with its
 * kind: it is a DOS error number for kError and kFull, but a critical-error number for kCritical.
 */
#include "platform/host/files/dos_failure.h"

#include <cerrno>

#include "platform/dos.h"

namespace scanpipe::host {

namespace {
namespace dos_error = platform::dos_error;
namespace critical_error = platform::critical_error;
using Kind = DosFailure::Kind;
}  // namespace

DosFailure DosFailureOfErrno(int error) {
  switch (error) {
    case ENOENT:
      return {Kind::kError, dos_error::kFileNotFound};
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return {Kind::kError, dos_error::kPathNotFound};
    case EMFILE:
    case ENFILE:
      return {Kind::kError, dos_error::kTooManyOpenFiles};
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ETXTBSY:
    case EBUSY:
      return {Kind::kError, dos_error::kAccessDenied};
    case EBADF:
      return {Kind::kError, dos_error::kInvalidHandle};
    case ENOMEM:
      return {Kind::kError, dos_error::kInsufficientMemory};
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      // A spent quota or a file at its size limit stops growth as a full disk does.
      return {Kind::kFull, dos_error::kAccessDenied};
    case EROFS:
      return {Kind::kCritical, critical_error::kWriteProtected};
    case EIO:
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case EAGAIN:  // a device opened without waiting that cannot take the request now
      return {Kind::kCritical, critical_error::kNotReady};
    // Zero would land here too, so call this only after a failure.
    default:
      return {Kind::kError, dos_error::kGeneralFailure};
  }
}

}  // namespace scanpipe::host
