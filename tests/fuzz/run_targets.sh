#!/usr/bin/env bash
# Runs each fuzz target of targets.txt from its seed corpus for a bounded time, as many at once as
# there are cores: tests/fuzz/run_targets.sh BUILD_FOLDER [TARGET...]. A crash, a leak, a sanitizer
# report, an input that runs past its timeout or a failed round trip ends the run with status 1 and
# the input kept in FUZZ_FAILURES (fuzz-failures/ by default) as TARGET-crash-..., -leak-... or
# -timeout-...; copied into corpus/TARGET/, it is tried by every later run.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?the build folder configured with -DSCANPIPE_FUZZ=ON}" && pwd)
shift
seconds=${FUZZ_SECONDS:-20}
parallel=${FUZZ_JOBS:-$(nproc)}
failures=$(mkdir -p "${FUZZ_FAILURES:-fuzz-failures}" && cd "${FUZZ_FAILURES:-fuzz-failures}" && pwd)
if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(grep -E '^[a-z0-9_]+$' "$here/targets.txt")
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One target: its corpus copied so that what the run finds stays out of the checkout; one line
# with the runs, the corpus and the coverage when it held, the log's end when it did not.
run_one() {
  local target=$1 work=$scratch/$1 status=0 done_line
  mkdir -p "$work/corpus"
  cp "$here/corpus/$target"/* "$work/corpus/" 2>/dev/null
  "$build/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$failures/$target-" "$work/corpus" >"$work/log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    { tail -n 60 "$work/log"; echo "fuzz target $target failed (status $status); its input is in $failures"; } >"$work/result"
    return 1
  fi
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/log" | tail -n 1)
  read -r runs coverage features corpus < <(sed -E \
    's/^#([0-9]+).*cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+)\/.*/\1 \2 \3 \4/' <<<"$done_line")
  printf 'fuzz target %s: %s runs in %s s, corpus %s inputs, coverage %s edges %s features\n' \
    "$target" "${runs:-?}" "$seconds" "${corpus:-?}" "${coverage:-?}" "${features:-?}" >"$work/result"
}

status=0
running=0
for target in "${targets[@]}"; do
  [ -x "$build/tests/fuzz/${target}_fuzz" ] || { echo "no fuzz target $target in $build"; status=1; continue; }
  run_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then wait -n || status=1; running=$((running - 1)); fi
done
while [ "$running" -gt 0 ]; do wait -n || status=1; running=$((running - 1)); done
for target in "${targets[@]}"; do
  [ -f "$scratch/$target/result" ] && cat "$scratch/$target/result"
done
exit "$status"
