#include "output/close_file.h"

// Scaffolding: replaced by the close.
namespace scanpipe {
void CloseFile(RunTime&, std::uint16_t) {}
std::uint8_t CloseAllFiles(RunTime&) { return 0; }
}  // namespace scanpipe
