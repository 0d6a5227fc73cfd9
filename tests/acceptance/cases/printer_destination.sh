#!/usr/bin/env bash
# LPT1 mapped to a file: the line is appended to what the printer already printed, with a line
# break after the 80th printable character.
. "${BASH_SOURCE[0]%/*}/../lib.sh" || exit 1
accept_begin
cable_connect
printf 'earlier\r\n' >"$work/printer.txt"
field=$(printf '%081d' 7)

SCANPIPE_LPT1="$work/printer.txt" run_in_background printer COM1,LPT1
wait_port_claimed
scanner_sends "$field\r"
expect_status printer 0
expect_file_bytes "$work/printer.txt" "earlier\r\n${field:0:80}\r\n${field:80}\r\n"
expect_run_folder_empty
