#!/usr/bin/env bash
# SCR: the field goes to the terminal, not to redirected standard output, and its control bytes
# show as their code page 437 glyphs (01h as a smiling face).
. "${BASH_SOURCE[0]%/*}/../lib.sh" || exit 1
accept_begin
cable_connect

screen_start 'scanpipe COM1,SCR >stdout.txt'
wait_port_claimed
scanner_sends '\001AB\003 C\r'
wait_screen_shows "[status"
expect_screen_row 1 "☺AB♥ C"
expect_screen_row 2 "[status 0]"
expect_file_bytes "$work/run/stdout.txt" ''
