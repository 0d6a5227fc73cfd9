#!/usr/bin/env bash
# KYB: the keyboard takes no output. The run still waits for and reads the field, then ends with
# error 54.
. "${BASH_SOURCE[0]%/*}/../lib.sh" || exit 1
accept_begin
cable_connect

run_in_background keyboard COM1,KYB
wait_port_claimed
expect_still_waiting keyboard
scanner_sends '12345\r'
expect_status keyboard 54
grep -qE "^Error 54 at pgm-ctr: [0-9]+$" "$work/keyboard.err" ||
  fail "no report of error 54: $(cat "$work/keyboard.err")"
expect_run_folder_empty
