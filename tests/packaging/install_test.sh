#!/usr/bin/env bash
# What `cmake --install` puts in place, as a Debian user expects it: stripped programs that need no
# shared C++ run time, compressed manual pages and changelog without a name or time stamp inside,
# the copyright file, the shell completions and the example units.
set -u
build=${1:?usage: install_test.sh BUILD-FOLDER}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cmake --install "$build" --prefix "$root/usr" >/dev/null || { echo "FAIL: cmake --install failed"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for program in scanpipe scanpipe-scanner scanpipe-collect; do
  binary=$root/usr/bin/$program
  [ -x "$binary" ] || { fail "no usr/bin/$program"; continue; }
  readelf -S "$binary" | grep -qE '\.(debug_info|symtab|comment)\b' && fail "$program is not stripped"
  readelf -d "$binary" | grep -q 'NEEDED.*libstdc++' && fail "$program needs the shared libstdc++"
done

# gzip's header: flag bit 3 says a name follows; bytes 4-7 are the time stamp.
check_gzip() {
  local file=$1 header
  [ -f "$file" ] || { fail "no ${file#"$root"/}"; return; }
  gzip -t "$file" 2>/dev/null || { fail "${file#"$root"/} is not gzip"; return; }
  header=$(od -An -tx1 -N8 "$file" | tr -d ' \n')
  (( (0x${header:6:2} & 0x08) == 0 )) || fail "${file#"$root"/} holds a file name"
  [ "${header:8:8}" = 00000000 ] || fail "${file#"$root"/} holds a time stamp"
}
for page in scanpipe scanpipe-scanner scanpipe-collect; do
  check_gzip "$root/usr/share/man/man1/$page.1.gz"
  [ -f "$root/usr/share/man/man1/$page.1" ] && fail "usr/share/man/man1/$page.1 is not compressed"
done
doc=$root/usr/share/doc/scanpipe
check_gzip "$doc/changelog.gz"
grep -q '^License: Expat$' "$doc/copyright" 2>/dev/null || fail "no Expat licence in $doc/copyright"
grep -q '^ Permission is hereby granted' "$doc/copyright" 2>/dev/null || fail "the licence's text is not in the copyright file"
for file in share/bash-completion/completions/scanpipe share/bash-completion/completions/scanpipe-scanner \
            share/doc/scanpipe/examples/scanpipe@.service share/doc/scanpipe/examples/70-scanpipe.rules \
            share/doc/scanpipe/examples/60-scanpipe-uinput.rules \
            share/doc/scanpipe/examples/scanpipe-collect.service; do
  [ -f "$root/usr/$file" ] || fail "no usr/$file"
done
# The unit starts the program this install put in place, whatever the prefix.
unit=$root/usr/share/doc/scanpipe/examples/scanpipe@.service
grep -q "^ExecStart=$root/usr/bin/scanpipe " "$unit" 2>/dev/null || fail "the unit's ExecStart is not $root/usr/bin/scanpipe"
# Each instance its own state folder first, so that two scanners that publish never share a spool.
grep -q '^StateDirectory=scanpipe/%i ' "$unit" 2>/dev/null || fail "the unit's first state folder is not the instance's own"
grep -q "^ExecStart=$root/usr/bin/scanpipe-collect " "$root/usr/share/doc/scanpipe/examples/scanpipe-collect.service" 2>/dev/null ||
  fail "the collector unit's ExecStart is not $root/usr/bin/scanpipe-collect"

if [ "$failures" -ne 0 ]; then
  echo "$failures install checks failed"
  exit 1
fi
echo "the install holds what a Debian user expects"
