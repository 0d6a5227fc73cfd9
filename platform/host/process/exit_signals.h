#pragma once
// Every signal whose default action would end the run (Ctrl+C, kill, a hang-up, a crash, a
// timer or user signal nobody expected): the serial devices are put back as found, and the
// process ends with 128 plus the signal's number. SIGKILL and SIGSTOP cannot be caught.
// SIGPIPE and SIGXFSZ are ignored instead: a closed pipe and a file-size limit show as failed
// writes, which the run reports.

namespace scanpipe::host {

void InstallExitSignalHandlers();

// What a signal's handler does: the devices put back, the process ended with 128 plus the
// signal's number. Safe in a signal handler.
[[noreturn]] void EndRunBySignal(int signal);

}  // namespace scanpipe::host
