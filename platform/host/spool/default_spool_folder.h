#pragma once
// Where the spool is when --spool does not say: the state folder systemd gave the service, else
// the user's state folder (XDG), root's under /var/lib.

#include <string>

namespace scanpipe::host {

struct SpoolFolderPlaces {
  const char* stateDirectory = nullptr;  // $STATE_DIRECTORY: systemd's StateDirectory=, ':'-separated
  const char* xdgStateHome = nullptr;    // $XDG_STATE_HOME, used only when absolute
  const char* home = nullptr;            // $HOME, else the password database's
  bool root = false;
};

// Empty when no place is known (no home at all).
std::string DefaultSpoolFolder(const SpoolFolderPlaces& places);
// The same for this process: its environment and effective user.
std::string DefaultSpoolFolder();

}  // namespace scanpipe::host
