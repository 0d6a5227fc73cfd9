#!/usr/bin/env bash
# The README's commands as a newcomer meets them: a fresh clone on a new Debian 12 root that has
# nothing but apt (mmdebstrap --variant=apt bookworm), with /dev, /dev/pts and /proc mounted.
# Each step is timed; the log of each is kept in the work folder.
#
#   sudo tools/check_fresh_debian.sh [REVISION]     (default: HEAD of this clone; committed work only)
#
# Steps: the installer, run as a user with neither root nor sudo, must stop and name what is
# missing; then, as root, the README's two commands, and the tests again as a plain user in
# dialout; then its Installing section (cpack, dpkg -i)
# and lintian on that package, run here on the host; last, a user with sudo lacking socat. Exit status 0 when every step did as it should.
# KEEP_ROOT=1 leaves the root and its logs in place; SUITE=bookworm and MIRROR=URL pick the release.
set -euo pipefail
source_repo=$(cd "$(dirname "$0")/.." && pwd)
revision=$(git -C "$source_repo" rev-parse "${1:-HEAD}")
[ "$(id -u)" = 0 ] || { echo "check_fresh_debian: needs root (mmdebstrap, chroot, mount)" >&2; exit 2; }
command -v mmdebstrap >/dev/null || { echo "check_fresh_debian: needs mmdebstrap" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/scanpipe-fresh.XXXXXX")
root=$work/root
mounted=()
cleanup() {
  local i process
  # What a step left running in the root (a terminal server, say) holds its mounts.
  for process in /proc/[0-9]*; do
    [ "$(readlink "$process/root" 2>/dev/null)" = "$root" ] && kill -9 "${process#/proc/}" 2>/dev/null
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
  done
  if [ "${KEEP_ROOT:-0}" = 1 ]; then
    echo "check_fresh_debian: the root and the logs stay in $work"
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

failures=0
report() { printf '%-58s %s\n' "$1" "$2"; }

# Runs one step inside the root; its output goes to a log, its time and status to the report.
step() {
  local name=$1 log=$work/$2.log expected=$3 started elapsed status=0
  shift 3
  started=$(date +%s%N)
  "$@" >"$log" 2>&1 || status=$?
  elapsed=$(( ($(date +%s%N) - started) / 100000000 ))
  elapsed=$((elapsed / 10)).$((elapsed % 10))
  if [ "$status" -eq "$expected" ]; then
    report "$name" "status $status, ${elapsed} s"
  else
    report "$name" "status $status (expected $expected), ${elapsed} s: FAILED"
    tail -n 30 "$log" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}

echo "check_fresh_debian: revision $revision, work folder $work"
step "mmdebstrap --variant=apt ${SUITE:-bookworm}" mmdebstrap 0 \
  mmdebstrap --variant=apt "${SUITE:-bookworm}" "$root" ${MIRROR:+"$MIRROR"}
[ "$failures" -eq 0 ] || exit 1

for target in dev dev/pts proc; do
  case $target in
    proc) mount -t proc proc "$root/proc" ;;
    *) mount --bind "/$target" "$root/$target" ;;
  esac
  mounted+=("$root/$target")
done

# A fresh clone of the committed revision, as a newcomer would have it.
git clone --quiet --no-local "$source_repo" "$root/root/scanpipe"
git -C "$root/root/scanpipe" checkout --quiet --detach "$revision"

in_root() { chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb LANG=C.UTF-8 "$@"; }

# Without root and without sudo the installer can only name what is missing.
cp "$root/root/scanpipe/tools/install-prerequisites.sh" "$root/tmp/install-prerequisites.sh"
step "installer as a user without sudo stops (exit 1)" no-sudo 1 \
  chroot --userspec=65534:65534 "$root" /usr/bin/env -i PATH=/usr/bin:/bin bash /tmp/install-prerequisites.sh main
if ! grep -q 'missing: cmake make g++' "$work/no-sudo.log"; then
  report "  ... naming cmake, make and g++" "FAILED"; failures=$((failures + 1))
  sed 's/^/    /' "$work/no-sudo.log"
fi

readme_command() {  # the indented line after the README's line that ends in "$1"
  awk -v want="$1" 'found && /^    / {sub(/^    /, ""); print; exit} $0 ~ want"$" {found = 1}' \
    "$root/root/scanpipe/README.md"
}
demo=$(readme_command 'what arrived\):')
tests=$(readme_command 'Build and run all the tests:')
[ -n "$demo" ] && [ -n "$tests" ] || { echo "check_fresh_debian: README.md's two commands not found"; exit 1; }

step "README main job: $demo" demo 0 in_root bash -c "cd /root/scanpipe && $demo"
step "README tests: ${tests%% &&*} && ..." tests 0 in_root bash -c "cd /root/scanpipe && $tests"
grep -E 'tests passed|tests failed' "$work/tests.log" | sed 's/^/    /' || true
skipped=$(sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \(Skipped\)$/\1/p' "$work/tests.log")
[ -z "$skipped" ] || echo "    skipped (something they need is not installed): $(echo $skipped)"
grep -E '^scanpipe exit status|^[0-9]+\^M\$$' "$work/demo.log" | sed 's/^/    /' || true

step "README Installing: (cd build && cpack) && dpkg -i" install 0 in_root bash -c \
  'cd /root/scanpipe && (cd build && cpack) && dpkg -i build/scanpipe_*.deb && scanpipe-scanner --help >/dev/null'
if command -v lintian >/dev/null; then
  package=$(ls "$root"/root/scanpipe/build/scanpipe_*.deb 2>/dev/null | head -n 1)
  if [ -n "$package" ]; then
    step "lintian on that package (no error)" lintian 0 lintian --fail-on error --display-info "$package"
    grep -v '^running with root' "$work/lintian.log" | sed 's/^/    /' || true
  fi
fi

# The tests as a plain user in dialout, on what root installed: the installer finds everything
# present and needs neither root nor sudo; the tests that need root skip.
as_tester() {
  in_root useradd --create-home --groups dialout tester
  git clone --quiet --no-local "$root/root/scanpipe" "$root/home/tester/scanpipe"
  git -C "$root/home/tester/scanpipe" checkout --quiet --detach "$revision"
  in_root chown -R tester: /home/tester/scanpipe
  in_root su tester -c "cd ~/scanpipe && $tests"
}
step "README tests as a plain user in dialout" user-tests 0 as_tester
grep -E 'tests passed|tests failed' "$work/user-tests.log" | sed 's/^/    /' || true

# A newcomer who is not root but may use sudo: the installer gets what is missing through sudo.
step "installer through sudo, for a user without socat" sudo 0 in_root bash -c '
  set -e
  apt-get install -y -qq --no-install-recommends sudo >/dev/null
  useradd --create-home newcomer
  echo "newcomer ALL=(ALL) NOPASSWD: ALL" >/etc/sudoers.d/newcomer
  apt-get remove -y -qq socat >/dev/null
  cp /root/scanpipe/tools/install-prerequisites.sh /home/newcomer/
  su newcomer -c "~/install-prerequisites.sh tests"
  command -v socat'

[ "$failures" -eq 0 ] || { echo "check_fresh_debian: $failures step(s) failed"; exit 1; }
echo "check_fresh_debian: every step did as it should"
