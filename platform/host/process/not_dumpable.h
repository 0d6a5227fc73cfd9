#pragma once
// For a process that holds a secret (a broker password): no core file, and no other process of
// the same user reading its memory, so the secret is never found in either.

namespace scanpipe::host {

// Once called, the process is not dumpable for the rest of its life.
void MakeNotDumpable();

}  // namespace scanpipe::host
