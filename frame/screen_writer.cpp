#include "frame/screen_writer.h"

#include <cstdlib>

// Scaffolding: replaced by the screen writer.
namespace scanpipe {
void DetectAdapter(RunTime&) {}
void ScreenInit(RunTime&) {}
void ScreenLoadMode(RunTime&) {}
void ScreenPrintItem(RunTime&, const Text&) {}
void ScreenWriteText(RunTime&, const Text&) {}
void ScreenLineEnd(RunTime&) {}
void ScreenFinish(RunTime&) {}
}  // namespace scanpipe
