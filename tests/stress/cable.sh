# Sourced by the stress scripts: a socat pair of pseudo-terminals in "$work", the reader's end
# "$work/reader" and the sender's "$work/sender"; its pid in `cable`, for the script's cleanup.
connect_cable() {
  socat pty,raw,echo=0,link="$work/reader" pty,raw,echo=0,link="$work/sender" 2>"$work/socat.log" &
  cable=$!
  for _ in $(seq 50); do [ -e "$work/reader" ] && [ -e "$work/sender" ] && break; sleep 0.1; done
  [ -e "$work/reader" ] || { echo "socat made no cable"; exit 2; }
}
