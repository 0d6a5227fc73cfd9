#!/usr/bin/env bash
# PAR is passed on as "PAR:", which names no device and no file here: after the field was read
# the open fails as for a folder that does not exist.
. "${BASH_SOURCE[0]%/*}/../lib.sh" || exit 1
accept_begin
cable_connect

run_in_background par COM1,PAR
wait_port_claimed
expect_still_waiting par
scanner_sends '12345\r'
expect_status par 76
expect_run_folder_empty
