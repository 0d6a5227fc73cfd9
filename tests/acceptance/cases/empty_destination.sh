#!/usr/bin/env bash
# COM1, (nothing after the comma): error 64 once the field was read.
. "${BASH_SOURCE[0]%/*}/../lib.sh" || exit 1
accept_begin
cable_connect

run_in_background empty COM1,
wait_port_claimed
expect_still_waiting empty
scanner_sends '12345\r'
expect_status empty 64
grep -qE "^Error 64 at pgm-ctr: [0-9]+$" "$work/empty.err" || fail "no report of error 64: $(cat "$work/empty.err")"
expect_run_folder_empty
