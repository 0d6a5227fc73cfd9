#!/usr/bin/env bash
# A destination in a folder, with either separator: the folder and an existing file are found
# whatever the case the name was typed in, and the existing file keeps its own name; ".." is the
# folder above the current one.
. "${BASH_SOURCE[0]%/*}/../lib.sh" || exit 1
accept_begin
cable_connect
mkdir "$work/run/out"
printf 'old\r\n' >"$work/run/out/Scan.Txt"

run_in_background existing 'COM1,OUT\scan.txt'
wait_port_claimed
scanner_sends 'A-1\r'
expect_status existing 0
expect_file_bytes "$work/run/out/Scan.Txt" 'A-1\r\n'

run_in_background new 'COM1,out/new.txt'
wait_port_claimed
scanner_sends 'B-2\r'
expect_status new 0
expect_file_bytes "$work/run/out/NEW.TXT" 'B-2\r\n'
[ "$(ls "$work/run/out" | wc -l)" -eq 2 ] || fail "out holds $(ls "$work/run/out")"

run_in_background parent 'COM1,..\up.txt'
wait_port_claimed
scanner_sends 'C-3\r'
expect_status parent 0
expect_file_bytes "$work/UP.TXT" 'C-3\r\n'
