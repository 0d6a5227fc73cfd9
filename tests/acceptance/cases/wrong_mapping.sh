#!/usr/bin/env bash
# COM1 mapped to something that is not a serial device: the run ends at once with error 68 and
# leaves what it was pointed at as it was.
. "${BASH_SOURCE[0]%/*}/../lib.sh" || exit 1
accept_begin
mkdir "$work/folder"
printf 'keep\n' >"$work/regular"

for mapping in "$work/absent" "$work/folder" "$work/regular" /dev/null; do
  name=$(basename "$mapping")
  SCANPIPE_COM1=$mapping run_in_background "$name" COM1,SCAN.TXT
  expect_status "$name" 68
  grep -qE "^Error 68 at pgm-ctr: [0-9]+$" "$work/$name.err" ||
    fail "COM1 on $mapping: no report of error 68: $(cat "$work/$name.err")"
done
expect_file_bytes "$work/regular" 'keep\n'
[ -e "$work/absent" ] && fail "the run made $work/absent"
expect_run_folder_empty
