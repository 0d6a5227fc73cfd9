#!/usr/bin/env bash
# NUL: the field is read and thrown away; no file of that name appears, in any case.
. "${BASH_SOURCE[0]%/*}/../lib.sh" || exit 1
accept_begin
cable_connect

run_in_background null COM1,nul
wait_port_claimed
scanner_sends '12345\r'
expect_status null 0
expect_run_folder_empty
expect_file_bytes "$work/null.out" ''
