#!/usr/bin/env bash
# Builds scanpipe with its benchmarks and measures it side by side with what a user would run
# instead on this machine (stty and head on the line, socat), printing one table.
#
#   bench/run.sh [--quick] [--runs N] [--tmpfs FOLDER] [--disk FOLDER]
#
# SCANPIPE_BUILD_DIR names the build folder (default: build-bench). The disk figures are taken in
# the build folder, the tmpfs ones in /dev/shm. Needs socat (apt-get install -y socat).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="${SCANPIPE_BUILD_DIR:-$root/build-bench}"

for tool in stty head socat; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "bench: $tool is needed (socat: apt-get install -y socat)" >&2
    exit 1
  fi
done

mkdir -p "$build"
{
  cmake -S "$root" -B "$build" -DSCANPIPE_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
    cmake --build "$build" -j"$(nproc)" --target scanpipe_bench
} >"$build/bench-build.log" 2>&1 || {
  echo "bench: the build failed; see $build/bench-build.log" >&2
  tail -n 20 "$build/bench-build.log" >&2
  exit 1
}

exec "$build/bench/scanpipe_bench" "$@"
