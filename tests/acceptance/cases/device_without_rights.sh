#!/usr/bin/env bash
# A device the user may not open: error 68 at once, a diagnostic naming the device and the reason,
# and the device's settings untouched. As root the run is made as "nobody", since root may open
# any device.
. "${BASH_SOURCE[0]%/*}/../lib.sh" || exit 1
accept_begin
cable_connect
chmod 600 "$(readlink -f "$work/com1")"
stty -F "$work/com1" -g >"$work/device.before"

as_user=()
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null || accept_skip "setpriv is not installed"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  chmod 755 "$work" "$work/run"
  if ! "${as_user[@]}" test -x "$SCANPIPE"; then
    # A build in a folder only root may enter (a clone in /root): nobody runs a copy of it.
    cp "$SCANPIPE" "$work/scanpipe" && chmod 755 "$work/scanpipe" || fail "no copy of $SCANPIPE"
    SCANPIPE=$work/scanpipe
  fi
else
  chmod 000 "$(readlink -f "$work/com1")"
fi

(
  cd "$work/run" || exit 1
  SCANPIPE_COM1="$work/com1" setsid -w timeout "$ACCEPT_RUN_BOUND" "${as_user[@]}" "$SCANPIPE" COM1,SCAN.TXT \
    >"$work/denied.out" 2>"$work/denied.err"
  echo $? >"$work/denied.status"
)
expect_status denied 68
grep -qE "^Error 68 at pgm-ctr: [0-9]+$" "$work/denied.err" || fail "no report of error 68: $(cat "$work/denied.err")"
grep -qxF "scanpipe: COM1 is $work/com1: Permission denied" "$work/denied.err" ||
  fail "no diagnostic of the denied device: $(cat "$work/denied.err")"
chmod 600 "$(readlink -f "$work/com1")"
[ "$(stty -F "$work/com1" -g)" = "$(cat "$work/device.before")" ] || fail "the device's settings changed"
expect_run_folder_empty
