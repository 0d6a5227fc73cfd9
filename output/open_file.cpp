#include "output/open_file.h"

#include <cstdlib>

// Scaffolding: replaced by the file table.
namespace scanpipe {
void OpenFile(RunTime&, std::uint16_t, Text, std::uint16_t, std::int16_t) { std::abort(); }
FileRecord* FindFile(RunTime&, std::uint16_t) { return nullptr; }
std::optional<std::uint16_t> LookupDevice(const RunTime&) { return std::nullopt; }
}  // namespace scanpipe
