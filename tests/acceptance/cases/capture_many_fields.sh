#!/usr/bin/env bash
# A capture with the port kept open: a hundred codes sent a millisecond apart all reach the file,
# in order, and nothing is lost between them.
. "${BASH_SOURCE[0]%/*}/../lib.sh" || exit 1
accept_begin
cable_connect

run_in_background many -n 100 COM1,scan.txt
wait_port_claimed
expected=
for i in $(seq 1000 1099); do
  scanner_sends "4006381$i\r"
  expected+="4006381$i\\r\\n"
  sleep 0.001
done
expect_status many 0
expect_file_bytes "$work/run/SCAN.TXT" "$expected"
exit 0
