# Helpers of the acceptance cases: the real scanpipe against real peers. A socat pair of
# pseudo-terminals is the null-modem cable (the case writes the scanner's bytes into one end,
# scanpipe has the other as COM1) and a tmux pane is the terminal a user watches.
#
# A case sources this file, calls accept_begin and then the helpers below; every wait is bounded
# and everything a case started is stopped on its way out, failed or not.

set -u

readonly ACCEPT_SKIP=77          # CTest's SKIP_RETURN_CODE for these cases
readonly ACCEPT_BOUND=10         # seconds any one wait may take before the case fails
readonly ACCEPT_RUN_BOUND=30     # seconds a run of scanpipe may take before it is stopped

accept_socat_pid=
accept_tmux_socket=

accept_skip() {
  echo "SKIPPED: $*"
  exit "$ACCEPT_SKIP"
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

accept_cleanup() {
  if [ -n "$accept_tmux_socket" ] && [ -S "$accept_tmux_socket" ]; then
    tmux -S "$accept_tmux_socket" kill-server 2>/dev/null
  fi
  # The runs a case left behind (timeout passes the signal on to scanpipe), then the cable.
  local run
  for run in "$work"/*.pid; do
    [ -e "$run" ] && kill "$(cat "$run")" 2>/dev/null
  done
  if [ -n "$accept_socat_pid" ]; then
    kill "$accept_socat_pid" 2>/dev/null
    wait "$accept_socat_pid" 2>/dev/null
  fi
  if [ -n "${ACCEPT_KEEP:-}" ]; then
    echo "kept: $work"
  else
    rm -rf "$work"
  fi
}

# Checks the tools, makes the case's own folder ($work; the runs start in $work/run) and arms
# the clean-up.
accept_begin() {
  [ -n "${SCANPIPE:-}" ] && [ -x "$SCANPIPE" ] || fail "SCANPIPE does not name the scanpipe binary"
  local tool
  for tool in socat tmux stty timeout setsid; do
    command -v "$tool" >/dev/null || accept_skip "$tool is not installed"
  done
  work=$(mktemp -d "${TMPDIR:-/tmp}/scanpipe-accept.XXXXXX") || fail "no scratch folder"
  mkdir "$work/run"
  trap accept_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# Polls a command until it succeeds; fails after ACCEPT_BOUND seconds.
wait_until() {
  local tries=$((ACCEPT_BOUND * 20))
  while ! "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.05
  done
}

# The null-modem cable: $work/scanner is the scanner's end, $work/com1 scanpipe's.
cable_connect() {
  timeout $((ACCEPT_RUN_BOUND * 3)) socat pty,raw,echo=0,link="$work/scanner" \
    pty,raw,echo=0,link="$work/com1" 2>"$work/socat.log" &
  accept_socat_pid=$!
  wait_until test -e "$work/scanner" -a -e "$work/com1" ||
    fail "socat made no pseudo-terminals: $(cat "$work/socat.log")"
}

port_programmed() {
  local speed
  if speed=$(stty -F "$work/com1" speed 2>"$work/stty.err"); then
    [ "$speed" = 9600 ]
  else
    # Someone other than root is kept out once the run holds the device exclusively; its
    # settings follow within moments.
    grep -q busy "$work/stty.err" && sleep 0.2
  fi
}

# A run has claimed COM1 once the line shows its 9600 baud: from then on what the scanner sends
# is read, not dropped as input that was waiting before the open.
wait_port_claimed() {
  wait_until port_programmed || fail "scanpipe did not open COM1 within ${ACCEPT_BOUND}s"
}

# The scanner sends BYTES (a printf format: \r, \001, \032 ...).
scanner_sends() {
  # shellcheck disable=SC2059
  printf "$1" >"$work/scanner" || fail "could not write to the scanner's end of the cable"
}

# Starts scanpipe with ARGS in $work/run with COM1 on the cable, without a controlling terminal
# (screen output goes to standard error). NAME names its files: $work/NAME.out, .err, .status.
# The environment of the caller passes through; SCANPIPE_COM1 is set unless already set.
run_in_background() {
  local name=$1
  shift
  (
    cd "$work/run" || exit 1
    export SCANPIPE_COM1="${SCANPIPE_COM1-$work/com1}"
    setsid timeout "$ACCEPT_RUN_BOUND" "$SCANPIPE" "$@" >"$work/$name.out" 2>"$work/$name.err" &
    echo $! >"$work/$name.pid"
    wait $!
    # Quietly: after a failed case the folder may be gone already.
    { echo $? >"$work/$name.status.tmp" && rm -f "$work/$name.pid" &&
      mv "$work/$name.status.tmp" "$work/$name.status"; } 2>/dev/null
  ) &
}

has_ended() { [ -e "$work/$1.status" ]; }

wait_ended() {
  wait_until has_ended "$1" || fail "scanpipe ($1) did not end within ${ACCEPT_BOUND}s"
}

# Fails unless run NAME is still going after a moment: it waits for its field.
expect_still_waiting() {
  sleep 0.3
  has_ended "$1" && fail "scanpipe ($1) ended before the field was sent: status $(cat "$work/$1.status"), $(cat "$work/$1.err")"
  return 0
}

expect_status() {
  local name=$1 expected=$2 actual
  wait_ended "$name"
  actual=$(cat "$work/$name.status")
  [ "$actual" = "$expected" ] ||
    fail "scanpipe ($name) ended with $actual, expected $expected; standard error: $(cat "$work/$name.err")"
}

# Fails unless FILE holds exactly the bytes of the printf format EXPECTED.
expect_file_bytes() {
  local file=$1 expected=$2
  [ -f "$file" ] || fail "$file was not written; the run folder holds: $(ls -A "$work/run")"
  # shellcheck disable=SC2059
  printf "$expected" >"$work/expected.bytes"
  cmp -s "$file" "$work/expected.bytes" ||
    fail "$file holds $(od -An -c "$file" | tr -s ' '), expected $(od -An -c "$work/expected.bytes" | tr -s ' ')"
}

expect_run_folder_empty() {
  [ -z "$(ls -A "$work/run")" ] || fail "the run wrote $(ls -A "$work/run")"
}

# --- the screen: a tmux pane of 80 by 25 on the case's own server ---

# Runs the shell command COMMAND in a fresh pane, in $work/run, with COM1 on the cable; COMMAND
# starts runs as `scanpipe ARGS`. When it ends the pane shows "[status N]" and stays a while, so
# that it can be read.
screen_start() {
  accept_tmux_socket="$work/tmux.sock"
  # A Ctrl+C typed into the pane is meant for the run alone. The pane's shell and its timeout
  # share the run's process group, so the terminal signals them too, and a timeout passes SIGINT
  # on to its whole group when it gets round to it: a copy that came after the run had ended
  # killed the commands behind it. So the shell ignores SIGINT, the timeout passes it to the shell
  # only, and each run gets back the default action a shell prompt would give it.
  cat >"$work/screen.sh" <<SCRIPT
trap '' INT
scanpipe() { env --default-signal=INT "\$SCANPIPE" "\$@"; }
cd "$work/run" || exit 1
export SCANPIPE="$SCANPIPE" SCANPIPE_COM1="\${SCANPIPE_COM1-$work/com1}" LC_ALL=C.UTF-8
$1
echo "[status \$?]"
sleep $((ACCEPT_RUN_BOUND * 2))
SCRIPT
  tmux -u -S "$accept_tmux_socket" -f /dev/null new-session -d -s accept -x 80 -y 25 \
    "timeout --foreground $((ACCEPT_RUN_BOUND * 3)) bash --norc --noprofile $work/screen.sh" ||
    fail "tmux did not start"
}

screen_text() { tmux -S "$accept_tmux_socket" capture-pane -p -t accept; }

screen_shows() { screen_text | grep -qF -- "$1"; }

# Waits until the pane shows TEXT somewhere.
wait_screen_shows() {
  wait_until screen_shows "$1" || fail "the screen never showed \"$1\"; it shows:
$(screen_text)"
}

# Fails unless row ROW (1 to 25) of the pane is exactly TEXT.
expect_screen_row() {
  local row=$1 expected=$2 actual
  actual=$(screen_text | sed -n "${row}p")
  [ "$actual" = "$expected" ] || fail "row $row shows \"$actual\", expected \"$expected\"; the screen:
$(screen_text)"
}
