#include "platform/host/spool/default_spool_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace scanpipe::host {

namespace {

bool Given(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

std::string DefaultSpoolFolder(const SpoolFolderPlaces& places) {
  if (Given(places.stateDirectory)) {
    // Of several state folders the unit names, the first is the service's own.
    const std::string_view folders = places.stateDirectory;
    // Without a ':' find gives npos and substr keeps the whole text; "/a:/b" gives "/a/spool".
    return std::string(folders.substr(0, folders.find(':'))).append("/spool");
  }
  if (places.root) return "/var/lib/scanpipe/spool";
  // A relative value is passed over, and the home folder decides.
  if (Given(places.xdgStateHome) && places.xdgStateHome[0] == '/') {
    return std::string(places.xdgStateHome).append("/scanpipe/spool");
  }
  if (Given(places.home)) return std::string(places.home).append("/.local/state/scanpipe/spool");
  return "";
}

std::string DefaultSpoolFolder() {
  SpoolFolderPlaces places;
  places.stateDirectory = std::getenv("STATE_DIRECTORY");
  places.xdgStateHome = std::getenv("XDG_STATE_HOME");
  places.home = std::getenv("HOME");
  places.root = ::geteuid() == 0;
  std::string folder = DefaultSpoolFolder(places);
  // The password database only when the home folder decides: every run asks, and reading it maps
  // much of the C library's name service code into a run that waits for one field.
  if (folder.empty() && !Given(places.home)) {
    if (const passwd* user = ::getpwuid(::geteuid())) {
      places.home = user->pw_dir;
      folder = DefaultSpoolFolder(places);
    }
  }
  return folder;
}

}  // namespace scanpipe::host
