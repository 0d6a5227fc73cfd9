#pragma once
// The id of a field's message: the string under the object's top-level "id" key, the escapes
// undone. The message must be one JSON object and nothing else; a publisher's own line breaks
// between its tokens are allowed (OneLine takes them out).

#include <optional>
#include <string>
#include <string_view>

namespace scanpipe::host {

// The id, or nothing when the message is no JSON object or has no string "id" at its top.
std::optional<std::string> FieldId(std::string_view message);

// The message on one line: JSON has a raw CR or LF only as white space between tokens, which a
// blank replaces without changing what the object holds.
std::string OneLine(std::string_view message);

}  // namespace scanpipe::host
