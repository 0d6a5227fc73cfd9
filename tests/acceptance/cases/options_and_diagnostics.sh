#!/usr/bin/env bash
# --help and --version answer on standard output with status 0, an unknown option is refused with
# status 2, and after a failed port open standard error names the device and the reason.
. "${BASH_SOURCE[0]%/*}/../lib.sh" || exit 1
accept_begin

"$SCANPIPE" --help >"$work/help.out" 2>"$work/help.err" || fail "--help ended with $?"
grep -q '^Usage:' "$work/help.out" && grep -q -- '--count' "$work/help.out" || fail "--help: $(cat "$work/help.out")"
"$SCANPIPE" --version >"$work/version.out" || fail "--version ended with $?"
grep -qE '^scanpipe [0-9]+\.[0-9]+' "$work/version.out" || fail "--version: $(cat "$work/version.out")"
"$SCANPIPE" --frobnicate COM1 >"$work/bad.out" 2>"$work/bad.err"
[ $? = 2 ] || fail "an unknown option did not end with 2"
[ "$(wc -l <"$work/bad.err")" = 1 ] || fail "an unknown option: $(cat "$work/bad.err")"
[ -s "$work/bad.out" ] && fail "an unknown option wrote to standard output"

mkfifo "$work/fifo"
for device in "$work/absent" "$work/fifo"; do
  name=$(basename "$device")
  SCANPIPE_COM1=$device run_in_background "$name" COM1,SCAN.TXT
  expect_status "$name" 68
  case $name in
    absent) reason='No such file or directory' ;;
    fifo) reason='Inappropriate ioctl for device' ;;
  esac
  grep -qxF "scanpipe: COM1 is $device: $reason" "$work/$name.err" ||
    fail "COM1 on $device: no diagnostic in $(cat "$work/$name.err")"
done

# Permission denied: as root the run is made as "nobody", since root may open any device.
cable_connect
chmod 600 "$(readlink -f "$work/com1")"
as_user=()
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null || accept_skip "setpriv is not installed"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  chmod 755 "$work" "$work/run"
  if ! "${as_user[@]}" test -x "$SCANPIPE"; then
    # A build in a folder only root may enter (a clone in /root): nobody runs a copy of it.
    cp "$SCANPIPE" "$work/scanpipe" && chmod 755 "$work/scanpipe" || fail "no copy of $SCANPIPE"
    SCANPIPE=$work/scanpipe
  fi
else
  chmod 000 "$(readlink -f "$work/com1")"
fi
(
  cd "$work/run" || exit 1
  SCANPIPE_COM1="$work/com1" setsid -w timeout "$ACCEPT_RUN_BOUND" "${as_user[@]}" "$SCANPIPE" COM1,SCAN.TXT \
    >"$work/denied.out" 2>"$work/denied.err"
  echo $? >"$work/denied.status"
)
expect_status denied 68
grep -qxF "scanpipe: COM1 is $work/com1: Permission denied" "$work/denied.err" ||
  fail "no diagnostic of the denied device: $(cat "$work/denied.err")"
exit 0
