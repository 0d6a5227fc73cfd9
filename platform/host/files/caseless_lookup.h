#pragma once
// The entry of a host folder that a DOS name component names when no entry has its exact
// spelling: one that differs only in case, as DOS folds it. A folder the kernel already folds
// (the case-fold flag) has answered that in its own lookup; any other is listed once.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace scanpipe::host {

// Upper case as DOS folds a name in code page 437: a to z and the seven small letters with a
// capital of their own.
char FoldedCp437(char c);

// `folder`'s entry that equals `component` (code page 437) but for case, the first in byte
// order if several do; none if the folder cannot be read. With `eligible`, only entries it
// accepts are candidates.
std::optional<std::string> FindEntryIgnoringCase(const std::string& folder, std::string_view component,
                                                 const std::function<bool(const std::string&)>& eligible = {});

}  // namespace scanpipe::host
