#!/usr/bin/env bash
# The capture killed at random instants, 200 rounds by default, for each acknowledgement mode,
# against a real Mosquitto and the real scanpipe-collect: prints the table (rounds, fields in the
# destination, at the collector, missing, not in the destination, duplicates) and fails when a
# field is missing, extra or twice. The suite runs the same test with 20 rounds.
#
#   bench/kill_loop.sh [ROUNDS] [--load]
#
# --load: a spinner on every core meanwhile.
# SCANPIPE_BUILD_DIR names the build folder (default: build).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="${SCANPIPE_BUILD_DIR:-$root/build}"
rounds=${1:-200}
[ "${2:-}" = --load ] && export SCANPIPE_KILL_LOAD=1

cmake --build "$build" -j6 --target scanpipe_host_tests >/dev/null
SCANPIPE_KILL_ROUNDS=$rounds "$build/scanpipe_host_tests" --gtest_filter='*PublishKillLoopTest*' |
  grep -E '^kill loop|^\[  (FAILED|PASSED)' 
exit "${PIPESTATUS[0]}"
