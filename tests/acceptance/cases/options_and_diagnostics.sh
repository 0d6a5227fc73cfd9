#!/usr/bin/env bash
# --help and --version answer on standard output with status 0, an unknown option is refused with
# status 2, and after a failed port open standard error names the device and the reason (for a
# device the user may not open: device_without_rights).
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

exit 0
