#!/usr/bin/env bash
# A destination in a folder that does not exist: error 76 once the field was read; no folder is
# made.
. "${BASH_SOURCE[0]%/*}/../lib.sh" || exit 1
accept_begin
cable_connect

run_in_background missing 'COM1,NOWHERE\SCAN.TXT'
wait_port_claimed
expect_still_waiting missing
scanner_sends '12345\r'
expect_status missing 76
grep -qE "^Error 76 at pgm-ctr: [0-9]+$" "$work/missing.err" || fail "no report of error 76: $(cat "$work/missing.err")"
expect_run_folder_empty
