#!/usr/bin/env bash
# No destination is the screen; a quoted field keeps its comma and carriage return, and the CR
# shows as a note glyph instead of returning the cursor.
. "${BASH_SOURCE[0]%/*}/../lib.sh" || exit 1
accept_begin
cable_connect

screen_start 'scanpipe com1'
wait_port_claimed
scanner_sends '  "12,3\r45"\r\n'
wait_screen_shows "[status"
expect_screen_row 1 "12,3♪45"
expect_screen_row 2 "[status 0]"
