#pragma once
// A file replaced whole, never seen torn: the new contents are written to a file beside it and
// renamed over it, so a reader finds the old contents or the new. Not synced: what it holds is
// rewritten soon (a metrics file), and a power cut may leave the previous contents.

#include <string>
#include <string_view>

namespace scanpipe::host {

// 0, or the errno of the step that failed (the file beside it is then removed).
int ReplaceFile(const std::string& path, std::string_view contents);

}  // namespace scanpipe::host
