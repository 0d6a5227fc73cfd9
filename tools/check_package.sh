#!/usr/bin/env bash
# Builds the Debian package in a build folder and checks it as Debian would: the files a user
# expects are in it, and lintian reports no error (its other findings are shown).
#
#   tools/check_package.sh [BUILD-FOLDER]     (default: build, already built)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

rm -f "$build"/scanpipe_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
package=$(ls "$build"/scanpipe_*.deb)
listing=$(dpkg-deb -c "$package")
missing=0
for file in ./usr/bin/scanpipe ./usr/bin/scanpipe-scanner \
            ./usr/share/man/man1/scanpipe.1.gz ./usr/share/man/man1/scanpipe-scanner.1.gz \
            ./usr/share/doc/scanpipe/copyright ./usr/share/doc/scanpipe/changelog.gz \
            ./usr/share/bash-completion/completions/scanpipe \
            ./usr/share/doc/scanpipe/examples/scanpipe@.service \
            ./usr/share/doc/scanpipe/examples/70-scanpipe.rules \
            ./usr/share/doc/scanpipe/examples/60-scanpipe-uinput.rules; do
  grep -q " $file\$" <<<"$listing" || { echo "check_package: the package lacks $file"; missing=1; }
done
[ "$missing" -eq 0 ] || exit 1
dpkg-deb --fsys-tarfile "$package" | tar -xO ./usr/share/doc/scanpipe/examples/scanpipe@.service |
  grep -q '^ExecStart=/usr/bin/scanpipe ' || { echo "check_package: the unit's ExecStart is not /usr/bin/scanpipe"; exit 1; }

echo "lintian $(basename "$package"):"
# Root is how CI runs; lintian's note about it says nothing of the package.
status=0
findings=$(lintian --fail-on error --display-info --pedantic "$package" 2>&1) || status=$?
grep -v '^running with root privileges is not recommended!$' <<<"$findings" || echo "(nothing)"
if [ "$status" -ne 0 ]; then
  echo "check_package: lintian reports an error (status $status)"
  exit 1
fi
echo "check_package: $(basename "$package") holds what it should; lintian reports no error"
