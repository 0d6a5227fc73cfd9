#!/usr/bin/env bash
# Without a command the usage text fills the first five rows of the terminal and the run ends with
# 0; a command that is not COMn[,destination] shows it too and ends with 2.
. "${BASH_SOURCE[0]%/*}/../lib.sh" || exit 1
accept_begin

screen_start 'scanpipe; echo "[first $?]"; scanpipe COM5,SCAN.TXT'
wait_screen_shows "[status"
expect_screen_row 1 "Usage:"
expect_screen_row 2 "SCANPIPE {COM1|COM2|COM3|COM4}[,{file_name|CON|LPT1|LPT2|KYB|SCR}]"
expect_screen_row 3 "ScanPipe V1.0 - software keyboard wedge for Dos"
screen_shows "[first 0]" || fail "a run without a command did not end with 0: $(screen_text)"
expect_screen_row 12 "[status 2]"
expect_screen_row 7 "Usage:"
expect_run_folder_empty
