#!/usr/bin/env bash
# A capture without a count ends at SIGTERM with status 0, and every code the scanner sent before
# the signal is in the file: the last ones are still read after it.
. "${BASH_SOURCE[0]%/*}/../lib.sh" || exit 1
accept_begin
cable_connect

file_holds() { [ "$(cat "$work/run/SCAN.TXT" 2>/dev/null)" = "$1" ]; }

run_in_background endless -n 0 COM1,scan.txt
wait_port_claimed
scanner_sends 'A1\r'
# Once the first code is in the file the capture waits for the next and takes a signal as a stop.
wait_until file_holds "$(printf 'A1\r')" || fail "the first code never reached the file"
scanner_sends 'B2\rC3\rD4\r'
kill -TERM "$(cat "$work/endless.pid")"
expect_status endless 0
expect_file_bytes "$work/run/SCAN.TXT" 'A1\r\nB2\r\nC3\r\nD4\r\n'
exit 0
