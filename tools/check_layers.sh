#!/usr/bin/env bash
# Fails when an #include points from a lower layer to a higher one. The layers, lowest first:
#   platform  the PC boundary with its simulated PC and Linux host
#   core      shared run-time state, the file table, error numbers and raising, text and numbers
#   screen    the screen writer
#   serial    the serial port service and the field reader
#   output    the file and device layer (writes to a port through the serial service)
#   frame     start-up, the error report and the end of the program
#   wedge     the program
#   app       main()
# A layer may include its own headers and those of any layer below it.
set -euo pipefail
cd "$(dirname "$0")/.."
layers=(platform core screen serial output frame wedge app)

rank() {
  local i
  for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo -1
}

status=0
for layer in "${layers[@]}"; do
  own=$(rank "$layer")
  while IFS=: read -r file line text; do
    target=$(sed -E 's/^#include "([^/"]+)\/.*/\1/' <<<"$text")
    other=$(rank "$target")
    [ "$other" -lt 0 ] && continue  # a header beside the file, or not the run time's
    if [ "$other" -gt "$own" ]; then
      echo "$file:$line: $layer includes $target, a layer above it: $text"
      status=1
    fi
  done < <(grep -rn --include='*.h' --include='*.cpp' '^#include "' "$layer" || true)
done
[ "$status" = 0 ] && echo "layers: every include points down"
exit "$status"
