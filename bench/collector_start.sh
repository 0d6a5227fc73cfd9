#!/usr/bin/env bash
# How long scanpipe-collect takes to start on a FILE of N fields (default 1,000,000) and the
# memory it holds then: it reads every id at the start, so this grows with FILE unless the ids
# are kept per publisher.
#
#   bench/collector_start.sh [BUILD_DIR] [N]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
count=${2:-1000000}
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
file=$folder/fields.jsonl
awk -v n="$count" 'BEGIN { for (i = 1; i <= n; i++) printf "{\"id\":\"till-3/COM1/9da0dede0509962e/%d\",\"seq\":%d,\"time\":\"2026-12-24T10:15:03.123+01:00\",\"port\":\"COM1\",\"device\":\"/dev/ttyUSB0\",\"field\":\"4006381333931\"}\n", i, i }' >"$file"
# A broker nobody listens for: the first line about it comes once FILE has been read.
start=$(date +%s.%N)
"$build/scanpipe-collect" "mqtt://127.0.0.1:1/scans/#" "$file" 2>"$folder/errors" &
pid=$!
until grep -q "127.0.0.1:1" "$folder/errors" 2>/dev/null; do sleep 0.01; done
end=$(date +%s.%N)
rss=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")
kill "$pid"
wait "$pid" || true
printf 'collector start on %d fields (%d MB): %.2f s, peak RSS %d KiB\n' "$count" "$(($(stat -c %s "$file") / 1000000))" \
  "$(echo "$end - $start" | bc)" "$rss"
