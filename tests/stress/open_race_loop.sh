#!/usr/bin/env bash
# Runs scanpipe again and again in a shell loop on one socat cable, each run's field sent the
# moment its port is at 9600 baud (every other run as one burst, the rest a byte a millisecond),
# with one busy process per core loading the machine. Nothing may be lost or damaged: each run
# must exit 0 with exactly its field and CR LF in the file.
#
#   tests/stress/open_race_loop.sh [BUILD_DIR] [RUNS]     (defaults: build, 1000)
#
# Prints one line per failed run and the figures at the end; exit status 0 when all were whole.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-1000}
binary=$build/scanpipe
command -v socat >/dev/null || { echo "needs socat"; exit 2; }

work=$(mktemp -d)
busy=()
cleanup() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null; done
  [ -n "${cable:-}" ] && kill "$cable" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

. "$here/cable.sh"
connect_cable

cores=$(nproc)
for _ in $(seq "$cores"); do (while :; do :; done) & busy+=($!); done

whole=0 lost=0 damaged=0 failed=0
SECONDS=0
cd "$work"
for run in $(seq "$runs"); do
  field=$(printf 'F%05d-%05d' "$run" "$RANDOM")
  pace=$([ $((run % 2)) = 0 ] && echo burst || echo paced)
  rm -f SCAN.TXT
  exec {from_sender}< <(exec perl "$here/send_when_programmed.pl" "$work/reader" "$work/sender" "$pace" "$field")
  sender=$!
  read -r -u "$from_sender" _ready
  SCANPIPE_COM1="$work/reader" timeout -s TERM 5 "$binary" COM1,scan.txt </dev/null >/dev/null 2>"$work/stderr"
  status=$?
  kill "$sender" 2>/dev/null
  wait "$sender" 2>/dev/null
  exec {from_sender}<&-
  got=$(od -An -c SCAN.TXT 2>/dev/null | tr -s ' ' | tr -d '\n')
  if [ "$status" = 0 ] && [ "$(cat SCAN.TXT 2>/dev/null)" = "$field"$'\r' ] && [ "$(wc -c <SCAN.TXT)" = $(( ${#field} + 2 )) ]; then
    whole=$((whole + 1))
  elif [ "$status" = 124 ] || [ "$status" = 143 ]; then
    lost=$((lost + 1)); echo "run $run ($pace): lost, still waiting after 5 s"
  elif [ "$status" = 0 ]; then
    damaged=$((damaged + 1)); echo "run $run ($pace): damaged, sent $field, file holds:$got"
  else
    failed=$((failed + 1)); echo "run $run ($pace): exit $status: $(tr '\n' ' ' <"$work/stderr")"
  fi
done
echo "runs: $runs under $cores busy processes in $SECONDS s: $whole whole, $lost lost, $damaged damaged, $failed failed"
[ "$whole" = "$runs" ]
