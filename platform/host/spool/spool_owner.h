#pragma once
// Whose spool a folder is. Only a folder that the run's user owns and no one else may write can
// be trusted: another user who may write it could remove unsent fields, forge records (the
// record check is a CRC, no secret) or plant links that a root run would follow. So the folder
// and every entry in it must be the run user's, writable by no one else, and each entry a
// regular file; with that checked at the open, nobody else can change it later (root aside).

#include <string>

namespace scanpipe::host {

// Empty when `folder` is this user's alone; else what is wrong, as the diagnostic line says it
// after "spool FOLDER: ". A segment name past the last seq (2^64 - 1) is refused here too.
std::string ForeignSpoolCause(const std::string& folder);

}  // namespace scanpipe::host
