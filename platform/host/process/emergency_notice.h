#pragma once
// A line for standard error when a signal ends the run, said after the keys are released and the
// devices put back: what a signal cut short (a field half typed) is then not left unsaid. One
// at a time; safe to call from a signal handler.

namespace scanpipe::host {

// `say` must itself be safe in a signal handler; nullptr: none.
void SetEmergencyNotice(void (*say)());
// From a signal handler.
void RunEmergencyNotice();

}  // namespace scanpipe::host
