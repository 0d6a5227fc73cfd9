#pragma once
// The spool's id: 16 random hexadecimal digits made the first time a folder is a spool and kept
// in it (the file "id"), so that a field's message id stays the same on every re-send, after a
// restart too, and differs from a field of another spool with the same sequence number.

#include <string>

namespace scanpipe::host {

struct SpoolIdOutcome {
  std::string id;      // empty on a failure
  int errnoValue = 0;  // EINVAL when the file holds no id
};

SpoolIdOutcome ReadOrMakeSpoolId(const std::string& folder);

}  // namespace scanpipe::host
