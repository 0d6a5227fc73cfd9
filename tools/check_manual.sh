#!/usr/bin/env bash
# The manual pages as users read them: groff finds nothing to warn about; scanpipe(1) lists its
# errors in numeric order and the same numbers as README.md's error table; and every option that
# `scanpipe --help` shows is in the manual page and in the bash completion.
#
#   tools/check_manual.sh [BUILD-FOLDER]     (default: build; the option check needs the program)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
manual=$root/docs/scanpipe.1
failures=0
fail() { echo "check_manual: $*"; failures=$((failures + 1)); }

for page in "$root"/docs/*.1; do
  warnings=$(groff -ww -man -Tutf8 -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff warns about ${page#"$root"/}:"$'\n'"$warnings"
done

# ".TP" then ".B 68" opens each entry of the ERRORS section.
manual_errors=$(awk '/^\.SH /{in_errors = ($2 == "ERRORS")} in_errors && previous == ".TP" && /^\.B [0-9]+$/ {print $2} {previous = $0}' "$manual")
sorted=$(sort -n <<<"$manual_errors")
[ -n "$manual_errors" ] || fail "no ERRORS entries found in docs/scanpipe.1"
[ "$manual_errors" = "$sorted" ] || fail "docs/scanpipe.1 lists its errors out of numeric order: $(echo $manual_errors)"
readme_errors=$(awk '/^### /{in_table = ($0 ~ /Run-time errors/)} in_table && /^\| [0-9]+ \|/ {print $2}' "$root/README.md" | sort -n)
[ "$readme_errors" = "$sorted" ] ||
  fail "README.md's error table has $(echo $readme_errors), docs/scanpipe.1 has $(echo $sorted)"

if help=$("$build/scanpipe" --help 2>/dev/null); then
  options_section=$(awk '/^\.SH /{in_options = ($2 == "OPTIONS")} in_options' "$manual" | sed 's/\\-/-/g')
  completion=$root/packaging/bash-completion/scanpipe
  for option in $(grep -oE '(^|[ ,])--?[a-zA-Z][-a-zA-Z0-9]*' <<<"$help" | tr -d ' ,' | sort -u); do
    grep -qE "(^|[ \"])$option([ \",]|$)" <<<"$options_section" || fail "docs/scanpipe.1 lacks $option"
    grep -qE "(^|[ '])$option([ ']|$)" "$completion" || fail "the bash completion lacks $option"
  done
else
  echo "check_manual: $build/scanpipe --help did not succeed; the options were not compared"
fi

[ "$failures" -eq 0 ] || exit 1
echo "check_manual: the manual pages are clean and agree with README.md and the program"
