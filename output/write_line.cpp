#include "output/write_line.h"

#include <cstdlib>

// Scaffolding: replaced by the writers.
namespace scanpipe {
void WriteText(RunTime&, std::uint16_t, const Text&) { std::abort(); }
void EndLine(RunTime&, std::uint16_t) { std::abort(); }
}  // namespace scanpipe
