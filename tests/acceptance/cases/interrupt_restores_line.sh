#!/usr/bin/env bash
# Ctrl+C while the run waits for its field: it ends with 130, and both the device's settings and
# the terminal's are as they were before the run.
. "${BASH_SOURCE[0]%/*}/../lib.sh" || exit 1
accept_begin
cable_connect
stty -F "$work/com1" -g >"$work/device.before"

screen_start 'stty -g >terminal.before; scanpipe COM1,SCAN.TXT; code=$?; stty -g >terminal.after; (exit $code)'
wait_port_claimed
tmux -S "$accept_tmux_socket" send-keys -t accept C-c
wait_screen_shows "[status"
screen_shows "[status 130]" || fail "Ctrl+C did not end the run with 130: $(screen_text)"
[ "$(stty -F "$work/com1" -g)" = "$(cat "$work/device.before")" ] || fail "the device's settings were not put back"
cmp -s "$work/run/terminal.before" "$work/run/terminal.after" || fail "the terminal's settings changed"
[ -e "$work/run/SCAN.TXT" ] && fail "an interrupted run wrote SCAN.TXT"
exit 0
