#!/usr/bin/env bash
# A second run on a device that a waiting run holds ends at once with error 55 and leaves the
# first run's line alone: the first still gets its field.
. "${BASH_SOURCE[0]%/*}/../lib.sh" || exit 1
accept_begin
cable_connect

run_in_background holder COM1,FIRST.TXT
wait_port_claimed
run_in_background intruder COM1,SECOND.TXT
expect_status intruder 55
grep -qE "^Error 55 at pgm-ctr: [0-9]+$" "$work/intruder.err" || fail "no report of error 55: $(cat "$work/intruder.err")"
expect_still_waiting holder
scanner_sends '12345\r'
expect_status holder 0
expect_file_bytes "$work/run/FIRST.TXT" '12345\r\n'
[ -e "$work/run/SECOND.TXT" ] && fail "the refused run wrote SECOND.TXT"
exit 0
