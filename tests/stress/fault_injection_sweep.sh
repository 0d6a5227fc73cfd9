#!/usr/bin/env bash
# Makes each system call of one transfer fail, one use at a time, with strace's fault injection,
# and checks that the run neither hangs nor reports success without the field in its file.
#
#   tests/stress/fault_injection_sweep.sh [BUILD_DIR] [USES|all] [ERRNO...]
#                                          (defaults: build, 8, EIO EINTR)
#   SWEEP_CALLS="openat fsync" limits it to those calls.
#
# A traced run of a good transfer names the calls and how often each is made; the calls before
# main (the dynamic loader's, the C library's start) are counted there and skipped, so use N of
# a call is the Nth one the program itself makes (the host runs on one thread, so strace's count
# per thread is the program's own). Each run's field is
# sent the moment its port is at 9600 baud, on one socat cable. A run that has not ended 10 s
# later is a hang; it is ended with SIGTERM. For every run the line's settings must be as before.
#
# An interrupted call (EINTR) is one to make again, so under EINTR a run must end as a whole
# transfer: one that reports an error failed to retry. The exception is a call the kernel never
# interrupts and whose EINTR the C library takes for a broken kernel (glibc aborts on a futex wake
# that says EINTR); such uses are not given EINTR.
#
# Prints every run whose outcome is not a clean success, and the figures; exit status 0 when no
# run hung, none exited 0 without its field, none failed on an interrupted call, and every line
# was put back.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
uses=${2:-8}
[ "$uses" = all ] && uses=1000000
shift 2 2>/dev/null || shift $#
errors=("$@")
[ ${#errors[@]} = 0 ] && errors=(EIO EINTR)
binary=$build/scanpipe
for tool in socat strace perl stty; do command -v $tool >/dev/null || { echo "needs $tool"; exit 2; }; done

work=$(mktemp -d)
cleanup() {
  [ -n "${cable:-}" ] && kill "$cable" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
. "$here/cable.sh"
connect_cable
cd "$work"

# One transfer under strace: `$1` the strace options; sets status, field_ok, line_ok, hung.
transfer() {
  field=F$RANDOM$RANDOM
  local from_sender sender tracer waited=0
  rm -f OUT.TXT
  local before; before=$(stty -F "$work/reader" -g)
  exec {from_sender}< <(exec perl "$here/send_when_programmed.pl" "$work/reader" "$work/sender" burst "$field")
  sender=$!
  read -r -u "$from_sender" _ready
  # shellcheck disable=SC2086
  SCANPIPE_COM1="$work/reader" strace -f -qq $1 "$binary" COM1,out.txt </dev/null >/dev/null 2>"$work/stderr" &
  tracer=$!
  hung=0
  while kill -0 "$tracer" 2>/dev/null; do
    sleep 0.05
    waited=$((waited + 1))
    if [ "$waited" -ge 200 ]; then
      hung=1
      local run; run=$(pgrep -P "$tracer")
      [ -n "$run" ] && kill -TERM "$run"
      sleep 1
      [ -n "$run" ] && kill -KILL "$run" 2>/dev/null
      break
    fi
  done
  wait "$tracer"
  status=$?
  kill "$sender" 2>/dev/null
  wait "$sender" 2>/dev/null
  exec {from_sender}<&-
  # A field the run never read may still be on its way through the cable; the next run would
  # take it for its own.
  perl -e 'use Fcntl; sysopen(my $f, $ARGV[0], O_RDONLY | O_NONBLOCK | O_NOCTTY) or exit;
           select(undef, undef, undef, 0.1); 1 while (sysread($f, my $b, 4096) // 0) > 0' "$work/reader"
  field_ok=0
  [ "$(cat OUT.TXT 2>/dev/null)" = "$field"$'\r' ] && [ "$(wc -c <OUT.TXT)" = $(( ${#field} + 2 )) ] && field_ok=1
  line_ok=1
  if [ "$(stty -F "$work/reader" -g)" != "$before" ]; then
    line_ok=0
    # Left at 9600, the line would have the next run's field sent before its port is claimed.
    stty -F "$work/reader" "$before"
  fi
}

transfer "-o $work/trace"
[ "$status" = 0 ] && [ "$field_ok" = 1 ] || { echo "the untouched transfer failed: exit $status"; exit 2; }
main_thread=$(awk 'NR == 1 { print $1 }' "$work/trace")
# Calls by name: made before main's first call (in the main thread), and made from then on.
declare -A before_main made
while read -r name count; do before_main[$name]=$count; done < <(
  awk -v main="$main_thread" '$1 == main && /fcntl\(0, F_GETFD/ { exit } $1 == main { sub(/\(.*/, "", $2); print $2 }' "$work/trace" | sort | uniq -c | awk '{ print $2, $1 }')
while read -r name count; do made[$name]=$count; done < <(
  awk -v main="$main_thread" '$1 == main && /fcntl\(0, F_GETFD/ { seen = 1 } seen && $2 !~ /^(<|\+\+\+|---)/ { sub(/\(.*/, "", $2); print $2 }' "$work/trace" | sort | uniq -c | awk '{ print $2, $1 }')
unset 'made[exit]' 'made[exit_group]' 'made[rt_sigreturn]'
# Each call of the program's own, in order, as "name<TAB>call", to tell one use from another.
awk -v main="$main_thread" '$1 == main && /fcntl\(0, F_GETFD/ { seen = 1 } seen && $2 !~ /^(<|\+\+\+|---)/ {
  call = $0; sub(/^[0-9]+ +/, "", call); name = call; sub(/\(.*/, "", name); print name "\t" call }' "$work/trace" >"$work/calls"
never_interrupted='^futex\([^,]*, FUTEX_WAKE'
# Without main's first call in the trace nothing would be injected, and an empty sweep must not pass.
[ ${#made[@]} -gt 0 ] || { echo "main's first call (fcntl(0, F_GETFD)) is not in the traced transfer"; exit 2; }
[ "$(awk '{ print $1 }' "$work/trace" | sort -u | wc -l)" = 1 ] || { echo "the traced transfer ran on more than one thread or process"; exit 2; }

runs=0 clean=0 reported=0 hangs=0 false_success=0 line_left=0 not_retried=0 skipped=0
for error in "${errors[@]}"; do
  for name in $(printf '%s\n' "${!made[@]}" | sort); do
    if [ -n "${SWEEP_CALLS:-}" ] && [[ " $SWEEP_CALLS " != *" $name "* ]]; then continue; fi
    count=${made[$name]}
    [ "$count" -gt "$uses" ] && count=$uses
    for use in $(seq "$count"); do
      when=$(( ${before_main[$name]:-0} + use ))
      if [ "$error" = EINTR ] &&
        awk -F'\t' -v n="$name" -v u="$use" '$1 == n && ++c == u { print $2; exit }' "$work/calls" | grep -qE "$never_interrupted"; then
        skipped=$((skipped + 1)); continue
      fi
      transfer "-o /dev/null -e trace=$name -e inject=$name:error=$error:when=$when"
      runs=$((runs + 1))
      what="$name use $use ($error)"
      if [ "$hung" = 1 ]; then
        hangs=$((hangs + 1)); echo "HANG      $what"
      elif [ "$status" = 0 ] && [ "$field_ok" = 0 ]; then
        false_success=$((false_success + 1))
        held=$(cat OUT.TXT 2>/dev/null)
        # The field's end without its start: bytes lost as the port opened, whatever was injected.
        [ -n "$held" ] && [[ "$field"$'\r' == *"$held" ]] && echo "DAMAGED   $what: its first $(( ${#field} + 1 - ${#held} )) byte(s) lost"
        echo "FALSE OK  $what: exit 0 without the field; OUT.TXT holds: $(od -An -c OUT.TXT 2>/dev/null | tr -s ' \n' ' ')"
      elif [ "$status" != 0 ] && [ "$error" = EINTR ]; then
        not_retried=$((not_retried + 1)); echo "NOT RETRIED $what: exit $status $(tr '\n' ' ' <"$work/stderr")"
      elif [ "$status" != 0 ]; then
        reported=$((reported + 1)); echo "error     $what: exit $status $(tr '\n' ' ' <"$work/stderr")"
      else
        clean=$((clean + 1))
      fi
      if [ "$line_ok" = 0 ]; then line_left=$((line_left + 1)); echo "LINE      $what: the line's settings were not put back"; fi
    done
  done
done
echo "runs: $runs ($clean whole transfers, $reported reported errors; $skipped uses the kernel never interrupts not given EINTR): $hangs hung, $false_success exited 0 without the field, $not_retried failed on an interrupted call, $line_left left the line changed"
[ "$hangs" = 0 ] && [ "$false_success" = 0 ] && [ "$not_retried" = 0 ] && [ "$line_left" = 0 ]
