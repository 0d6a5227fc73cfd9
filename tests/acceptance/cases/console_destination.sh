#!/usr/bin/env bash
# CON: the field and CR LF on standard output, byte for byte, into a redirection.
. "${BASH_SOURCE[0]%/*}/../lib.sh" || exit 1
accept_begin
cable_connect

run_in_background console COM1,CON
wait_port_claimed
scanner_sends 'x\tY z\r'
expect_status console 0
expect_file_bytes "$work/console.out" 'xY z\r\n'
expect_file_bytes "$work/console.err" ''
expect_run_folder_empty
