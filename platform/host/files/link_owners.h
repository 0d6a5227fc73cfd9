#pragma once
// Whose links a run follows. Root passes every permission check, so a link another user planted
// where a file will be written would lead root's write anywhere; a link is followed only when its
// owner is the caller or the folder's owner (the rule of the kernel's protected_symlinks, held
// here whatever that setting says).

#include <sys/stat.h>

#include <filesystem>

namespace scanpipe::host {

bool MayFollowLink(const struct stat& link, const struct stat& folder);

// The entry at `path` is a link this run does not follow; false for anything else, a missing
// entry included.
bool IsForeignLink(const std::filesystem::path& path);

}  // namespace scanpipe::host
