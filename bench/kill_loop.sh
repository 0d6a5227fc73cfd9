#!/usr/bin/env bash
# The capture killed at random instants, 200 rounds by default, for each acknowledgement mode
# (broker, end-to-end, auto) and each broker (Mosquitto, RabbitMQ's MQTT plugin, a 3-node NATS
# JetStream cluster), with the real scanpipe-collect: prints the table (rounds, fields in the
# destination, at the collector, missing, not in the destination, duplicates) and fails when a
# field is missing, extra or twice. The suite runs the same test with 20 rounds. A broker that
# is not installed is skipped.
#
#   bench/kill_loop.sh [ROUNDS] [--load] [--broker mosquitto|rabbitmq|nats|all] [--ack broker|endtoend|auto|all]
#
# --load: a spinner on every core meanwhile.
# SCANPIPE_BUILD_DIR names the build folder (default: build).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="${SCANPIPE_BUILD_DIR:-$root/build}"
rounds=200
broker='*'
ack='*'
while [ $# -gt 0 ]; do
  case "$1" in
    --load) export SCANPIPE_KILL_LOAD=1 ;;
    --broker) broker=$2; shift ;;
    --ack) ack=$2; shift ;;
    [0-9]*) rounds=$1 ;;
    *) echo "usage: $0 [ROUNDS] [--load] [--broker mosquitto|rabbitmq|nats|all] [--ack broker|endtoend|auto|all]" >&2; exit 2 ;;
  esac
  shift
done
[ "$broker" = all ] && broker='*'
[ "$ack" = all ] && ack='*'

cmake --build "$build" -j6 --target scanpipe_host_tests >/dev/null
SCANPIPE_KILL_ROUNDS=$rounds "$build/scanpipe_host_tests" --gtest_filter="*PublishKillLoopTest*/${broker}_${ack}" |
  grep -E '^kill loop|^\[  (FAILED|PASSED|SKIPPED)'
exit "${PIPESTATUS[0]}"
