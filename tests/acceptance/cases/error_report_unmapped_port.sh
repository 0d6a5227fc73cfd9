#!/usr/bin/env bash
# COM1 mapped to nothing: the run ends at once with error 68; the report is one line below where
# the cursor stood, with the location of the failing call, and the line on standard error (the
# same terminal here) names the cause below it.
. "${BASH_SOURCE[0]%/*}/../lib.sh" || exit 1
accept_begin

screen_start 'SCANPIPE_COM1= scanpipe COM1,SCAN.TXT; code=$?; SCANPIPE_COM1="$PWD/no-such-device" scanpipe COM1; (exit $code)'
wait_screen_shows "[status"
expect_screen_row 1 ""
screen_text | sed -n 2p | grep -qxE "Error 68 at pgm-ctr: [0-9]+" ||
  fail "row 2 is not the report of error 68: $(screen_text)"
expect_screen_row 3 "scanpipe: COM1 is not mapped: SCANPIPE_COM1 is empty"
screen_text | sed -n 5p | grep -qxE "Error 68 at pgm-ctr: [0-9]+" ||
  fail "a missing device node did not give error 68: $(screen_text)"
screen_text | sed -n 6,7p | tr -d '\n' | grep -qx "scanpipe: COM1 is .*/no-such-device: No such file or directory" ||
  fail "no diagnostic of the missing device node: $(screen_text)"
expect_screen_row 8 "[status 68]"
expect_run_folder_empty
