#!/usr/bin/env bash
# Fails when an #include reaches a room its file may not use. A file's room is the longest folder
# below that holds it; each room may include its own headers and those of the rooms it lists.
# Lowest first:
#   platform               the PC boundary: what DOS, the BIOS and the hardware offer (platform/*.h)
#   platform/host/process  signals, the stop request, standard descriptors, emergency restore and
#                          send, failure causes, retrying interrupted calls
#   platform/host/files    the DOS file layer, DOS names, caseless lookup, code page 437, printers
#   platform/host/console  the terminal mirror and the controlling terminal
#   platform/host/serial   the serial device and its line: termios, line settings and format, the
#                          device list and the port mapping
#   platform/host/network  network serial ports: address, connect, telnet, RFC 2217, raw socket
#   platform/host/spool    the spool of fields on their way to a broker, and their messages
#   platform/host/publish  the broker connection: MQTT packets, the broker URL, the session, TLS
#                          (libssl, loaded when used)
#   platform/host/keys     typing keys, what every way shares: the field's characters, key plans
#                          in a keyboard layout (libxkbcommon, loaded when used), key combinations,
#                          pauses, the back-end interface and the choice of a back end
#   platform/host/keys/x11      typing through the X server's XTEST keyboard (libX11, loaded)
#   platform/host/keys/wayland  typing through a Wayland compositor's virtual keyboard
#   platform/host/keys/uinput   typing through a kernel input device and its input events
#                          (a back end may use the shared room and the process room, never
#                          another back end)
#   platform/host/machine  the host PC: CPU, I/O bus, memory, BIOS, DOS, the 8250s and their devices
#   platform/sim           the simulated PC (its disk wraps the host's DOS names)
#   core      shared run-time state, the file table, error numbers and raising, text and numbers
#   screen    the screen writer
#   serial    the serial port service and the field reader
#   output    the file and device layer (writes to a port through the serial service)
#   frame     start-up, the error report and the end of the program
#   wedge     the program
#   rules     the field rules (--match, --replace, --prefix, --suffix, --dedupe, --gs1): above the
#             program, which is handed them through wedge/field_rules.h; POSIX extended regular
#             expressions from the C library, the GS1 syntax dictionary built in
#   publishing  a capture's fields to the broker: the spool journal, the publisher, the run
#   app       main() and the host's options
#   collect   scanpipe-collect: the collector's file, its options and its run (whose links its
#             file follows is the files room's rule)
# The run time (core to wedge) sees only the boundary, never the host or the simulated PC.
set -euo pipefail
cd "$(dirname "$0")/.."

host=platform/host
runtime="platform core screen serial output frame wedge"
declare -A may_use=(
  [platform]=""
  [$host/process]="platform"
  [$host/files]="platform $host/process"
  [$host/console]="platform $host/process $host/files"
  [$host/serial]="platform $host/process"
  [$host/network]="platform $host/process $host/serial"
  [$host/spool]="platform $host/process $host/files"
  [$host/publish]="platform $host/process $host/network"
  [$host/keys]="platform $host/process $host/files"
  [$host/keys/x11]="platform $host/process $host/keys"
  [$host/keys/wayland]="platform $host/process $host/keys"
  [$host/keys/uinput]="platform $host/process $host/keys"
  [$host/machine]="platform $host/process $host/files $host/console $host/serial $host/network $host/keys"
  [platform/sim]="platform $host/files"
  [core]="platform"
  [screen]="platform core"
  [serial]="platform core screen"
  [output]="platform core screen serial"
  [frame]="platform core screen serial output"
  [wedge]="platform core screen serial output frame"
  [rules]="platform core wedge $host/process"
  [publishing]="$runtime $host/process $host/spool $host/publish $host/machine"
  [app]="$runtime publishing rules $host/process $host/files $host/console $host/serial $host/network $host/spool $host/publish $host/keys $host/machine"
  [collect]="platform $host/process $host/files $host/network $host/publish"
)

# The room of a path: the longest room that is a folder above it, or nothing.
room_of() {
  local path=$1 best="" room
  for room in "${!may_use[@]}"; do
    case "$path" in
      "$room"/*) [ "${#room}" -gt "${#best}" ] && best=$room ;;
    esac
  done
  echo "$best"
}

status=0
for room in "${!may_use[@]}"; do
  [ -d "$room" ] || { echo "no folder $room: the room list here is out of date"; status=1; continue; }
  while IFS=: read -r file line text; do
    [ "$(room_of "$file")" = "$room" ] || continue  # a file of a room inside this one
    target=$(sed -E 's/^#include "([^"]+)".*/\1/' <<<"$text")
    [[ "$target" == */* ]] || continue  # a header beside the file
    other=$(room_of "$target")
    [ -n "$other" ] || continue  # not one of the rooms: a tool's or a test's header
    [ "$other" = "$room" ] && continue
    if [[ " ${may_use[$room]} " != *" $other "* ]]; then
      echo "$file:$line: $room includes $other, which it may not use: $text"
      status=1
    fi
  done < <(grep -rn --include='*.h' --include='*.cpp' '^#include "' "$room" || true)
done
# Every folder that holds sources belongs to a room, so that a new folder cannot escape the check.
while read -r folder; do
  [ -n "${may_use[$folder]+set}" ] || { echo "$folder holds sources but is no room of this check"; status=1; }
done < <(find platform core screen serial output frame wedge rules app -name '*.cpp' -printf '%h\n' -o -name '*.h' -printf '%h\n' | sort -u)
[ "$status" = 0 ] && echo "layers: every include stays within what its room may use"
exit "$status"
