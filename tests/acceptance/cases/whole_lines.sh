#!/usr/bin/env bash
# A scale's lines with -w: commas and signs kept, CR LF one end; with --lf the file's lines end in
# LF; with -a a second run adds to the file instead of emptying it.
. "${BASH_SOURCE[0]%/*}/../lib.sh" || exit 1
accept_begin
cable_connect

run_in_background first -w --lf COM1,scale.txt
wait_port_claimed
scanner_sends 'ST,GS,+0012.50kg\r\n'
expect_status first 0
expect_file_bytes "$work/run/SCALE.TXT" 'ST,GS,+0012.50kg\n'

run_in_background second -w -a -n 2 COM1,scale.txt
wait_port_claimed
scanner_sends 'US,GS,+0000.10kg\nST,NT,-0001.00kg\r'
expect_status second 0
expect_file_bytes "$work/run/SCALE.TXT" 'ST,GS,+0012.50kg\nUS,GS,+0000.10kg\r\nST,NT,-0001.00kg\r\n'
exit 0
