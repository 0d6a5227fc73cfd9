#pragma once
// The screen's text is gathered and written to the terminal in one go rather than a cell at a
// time. It must be out before the program sleeps, writes or reads anywhere else, or ends, so
// that what it shows comes in the order it was made and never waits behind a wait.

#include <functional>

namespace scanpipe::host {

// The machine names what shows its gathered text; an empty function, none.
void SetPendingOutput(std::function<void()> show);
void ShowPendingOutput();

}  // namespace scanpipe::host
