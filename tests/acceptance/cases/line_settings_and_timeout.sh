#!/usr/bin/env bash
# -s sets the line while the run waits (a pseudo-terminal keeps the speed, odd parity and the
# stop bits; it forces 8 data bits, so 7 show in the field itself), and -t ends a wait with no
# input with error 24, not before its time.
. "${BASH_SOURCE[0]%/*}/../lib.sh" || exit 1
accept_begin
cable_connect
# The run holds COM1 exclusively, so for anyone but root a new open of it fails while the run
# waits; a descriptor opened before the run reads the line's settings all along.
exec {line}<"$work/com1" || fail "cannot open $work/com1"
line_settings() { stty -a <&"$line"; }
line_shows() { line_settings 2>/dev/null | grep -q "$1"; }

run_in_background scale -s 4800,e,7,1 COM1,scale.txt
wait_until line_shows 'speed 4800 baud' || fail "the line never showed 4800 baud: $(line_settings)"
line_settings | grep -q -- '-parodd' || fail "4800,e,7,1 gave odd parity"
line_settings | grep -q -- '-cstopb' || fail "4800,e,7,1 gave two stop bits"
scanner_sends '4\262\301\r'  # the eighth bits are masked off: 4, 2, A
expect_status scale 0
expect_file_bytes "$work/run/SCALE.TXT" '42A\r\n'

run_in_background odd -s 1200,o,8,2 COM1,odd.txt
wait_until line_shows 'speed 1200 baud' || fail "the line never showed 1200 baud"
line_settings | grep -q -- ' parodd' || fail "1200,o,8,2 gave no odd parity"
line_settings | grep -q -- ' cstopb' || fail "1200,o,8,2 gave one stop bit"
scanner_sends '7\r'
expect_status odd 0

start=$(date +%s%N)
run_in_background quiet -t 0.5 COM1,none.txt
expect_status quiet 24
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
[ "$elapsed_ms" -ge 500 ] || fail "-t 0.5 ended after ${elapsed_ms} ms"
grep -qE "^Error 24 at pgm-ctr: [0-9]+$" "$work/quiet.err" || fail "no report of error 24: $(cat "$work/quiet.err")"
exit 0
