#!/usr/bin/env bash
# The main job end to end: a simulated barcode scanner on a pseudo-terminal sends one field,
# scanpipe takes it from COM1 and writes it to scan.txt, and the script shows what arrived.
#
#   tools/demo.sh [FIELD]        (FIELD defaults to 4006381333931; SCANPIPE_BUILD_DIR: build folder)
#
# Exit status: 0 when scan.txt holds the field and CR LF, else scanpipe's own status (or 1).
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
build="${SCANPIPE_BUILD_DIR:-$root/build}"  # another build folder can be named here
field=${1:-4006381333931}
scanpipe="$build/scanpipe"
scanner="$build/tools/scanner/scanpipe-scanner"
run_bound=30        # seconds scanpipe may take before the demo gives up on it
start_bound=100     # tenths of a second for the simulator to name its device

# Build what the demo runs; an up-to-date build costs a moment. What the build needs (cmake, make,
# g++) is installed first where it is missing.
"$root/tools/install-prerequisites.sh" main || exit 1
# Quietly: configuring reports what the tests would need (GoogleTest), which the demo does not.
if [ ! -f "$build/CMakeCache.txt" ]; then
  mkdir -p "$build"
  cmake -S "$root" -B "$build" >"$build/demo-configure.log" 2>&1 || {
    echo "demo: configuring failed; the build needs cmake 3.20 or later and g++ 12" >&2
    tail -n 20 "$build/demo-configure.log" >&2
    exit 1
  }
fi
echo "Building scanpipe and the scanner simulator in $build ..."
cmake --build "$build" -j --target scanpipe scanpipe-scanner >"$build/demo-build.log" 2>&1 || {
  echo "demo: the build failed; see $build/demo-build.log" >&2
  tail -n 20 "$build/demo-build.log" >&2
  exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/scanpipe-demo.XXXXXX")
scanner_pid=
cleanup() {
  if [ -n "$scanner_pid" ] && kill -0 "$scanner_pid" 2>/dev/null; then
    kill "$scanner_pid" 2>/dev/null
    wait "$scanner_pid" 2>/dev/null
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$scanner" --print-device-only --open-timeout-ms $((run_bound * 1000)) --linger-ms $((run_bound * 1000)) \
  --field "$field" >"$scratch/device" 2>"$scratch/scanner.log" &
scanner_pid=$!

for _ in $(seq "$start_bound"); do
  [ -s "$scratch/device" ] && break
  kill -0 "$scanner_pid" 2>/dev/null || break
  sleep 0.1
done
device=$(head -n 1 "$scratch/device")
if [ -z "$device" ]; then
  echo "demo: the scanner simulator did not start" >&2
  cat "$scratch/scanner.log" >&2
  exit 1
fi

echo "Scanner simulator on $device, sending \"$field\" CR LF"
echo "\$ SCANPIPE_COM1=$device scanpipe COM1,scan.txt"
(cd "$scratch" && SCANPIPE_COM1="$device" timeout --foreground "$run_bound" "$scanpipe" COM1,scan.txt)
status=$?
if [ "$status" -eq 124 ]; then
  echo "demo: scanpipe did not finish within $run_bound s" >&2
fi
echo "scanpipe exit status: $status"

# The simulator ends by itself once scanpipe has closed the port.
for _ in $(seq 30); do
  kill -0 "$scanner_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -s "$scratch/scanner.log" ]; then
  sed 's/^/  /' "$scratch/scanner.log"
fi

# scanpipe upper-cases its command, so the file may be SCAN.TXT.
written=$(find "$scratch" -maxdepth 1 -iname scan.txt -type f | head -n 1)
if [ -z "$written" ]; then
  echo "No scan.txt was written."
  [ "$status" -ne 0 ] && exit "$status"
  exit 1
fi
echo "$(basename "$written") (cat -A: ^M is CR, \$ ends a line):"
cat -A "$written"

if [ "$status" -eq 0 ] && [ "$(cat "$written")" = "$field"$'\r' ] && [ "$(wc -c <"$written")" -eq $((${#field} + 2)) ]; then
  exit 0
fi
[ "$status" -ne 0 ] && exit "$status"
exit 1
