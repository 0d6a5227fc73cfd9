#!/usr/bin/env bash
# A file name: the file is created under the upper-cased name and holds the field and CR LF,
# nothing of what the scanner sent after the end of the field; the next run empties it first.
. "${BASH_SOURCE[0]%/*}/../lib.sh" || exit 1
accept_begin
cable_connect

run_in_background first COM1,scan.txt
wait_port_claimed
scanner_sends '4006381333931\r0815\r'
expect_status first 0
expect_file_bytes "$work/run/SCAN.TXT" '4006381333931\r\n'

run_in_background second com1,SCAN.TXT
wait_port_claimed
scanner_sends '7\r'
expect_status second 0
expect_file_bytes "$work/run/SCAN.TXT" '7\r\n'
[ -s "$work/second.out" ] && fail "a file transfer wrote to standard output: $(cat "$work/second.out")"
exit 0
