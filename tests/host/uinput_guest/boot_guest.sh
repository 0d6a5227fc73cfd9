#!/usr/bin/env bash
# Boots Debian's own kernel under qemu (no KVM: tcg) with a small initramfs that loads the uinput
# and evdev modules and runs one program, and writes what the guest's console printed.
#
#   boot_guest.sh CACHE PROGRAM INPUT CONSOLE
#
# CACHE keeps the kernel package's image and modules between runs; PROGRAM (statically linked)
# runs in the guest as `/guest /input` with INPUT beside it. The guest's console goes to CONSOLE.
# Exit status: 0 when the guest ran the program and powered off, 77 with a line saying what is
# missing where qemu, busybox-static, cpio or the kernel package cannot be had, 1 otherwise.
# SCANPIPE_GUEST_SECONDS bounds the boot and the run (default 120).
set -euo pipefail
cache=${1:?usage: boot_guest.sh CACHE PROGRAM INPUT CONSOLE}
program=${2:?} input=${3:?} console=${4:?}
skip() { echo "SKIPPED: $*"; exit 77; }
PATH=$PATH:/usr/sbin:/sbin

command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is missing (Debian package qemu-system-x86)"
command -v cpio >/dev/null || skip "cpio is missing (Debian package cpio)"
command -v depmod >/dev/null || skip "depmod is missing (Debian package kmod)"
busybox=/bin/busybox
# The Debian package busybox (not -static) installs a dynamically linked one, useless without a libc.
{ [ -x $busybox ] && ! readelf -l $busybox 2>/dev/null | grep -q 'program interpreter'; } ||
  skip "a statically linked busybox is missing (Debian package busybox-static)"

mkdir -p "$cache"
cache=$(readlink -f "$cache")
kernel=$cache/kernel
# Each module after those it needs, as modules.dep lists them (needed ones last on its line),
# unpacked into $kernel/modules with its name in $kernel/modules/order; a module the kernel has
# built in is not listed and needs nothing.
add_module() {  # tree of the package, name
  local line path name
  line=$(grep -E "(^|/)$2\.ko(\.xz|\.zst)?:" "$1/modules.dep" || true)
  [ -n "$line" ] || return 0
  for path in $(echo "${line#*:}" | tr ' ' '\n' | tac) "${line%%:*}"; do
    name=$(basename "$path"); name=${name%.xz}; name=${name%.zst}
    grep -qx "$name" "$kernel/modules/order" && continue
    case $path in
      *.xz) command -v xz >/dev/null || skip "xz is missing (Debian package xz-utils)"; xz -dc "$1/$path" > "$kernel/modules/$name" ;;
      *.zst) command -v zstd >/dev/null || skip "zstd is missing (Debian package zstd)"; zstd -qdc "$1/$path" > "$kernel/modules/$name" ;;
      *) cp "$1/$path" "$kernel/modules/$name" ;;
    esac
    echo "$name" >> "$kernel/modules/order"
  done
}
# The image of linux-image-amd64's kernel and the modules the guest loads, fetched once and kept
# (one fetch at a time where two runs share the cache): apt-get download needs only the package
# lists, no root and no install.
exec 9>"$cache/lock"
flock 9
if [ ! -f "$kernel/ready" ]; then
  rm -rf "$kernel"
  mkdir -p "$kernel/deb" "$kernel/modules"
  : > "$kernel/modules/order"
  package=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1)
  [ -n "$package" ] || skip "the package lists name no linux-image-amd64 (apt-get update, as root)"
  (cd "$kernel/deb" && apt-get download "$package" >/dev/null 2>&1) ||
    skip "$package (Debian's kernel) cannot be downloaded with apt-get download"
  dpkg-deb -x "$kernel"/deb/*.deb "$kernel/root"
  version=$(basename "$(ls -d "$kernel"/root/lib/modules/*)")
  # The package leaves modules.dep to its install; made here the same way.
  depmod -b "$kernel/root" "$version"
  add_module "$kernel/root/lib/modules/$version" evdev
  add_module "$kernel/root/lib/modules/$version" uinput
  mv "$kernel/root/boot/vmlinuz-$version" "$kernel/vmlinuz"
  echo "$package" > "$kernel/package"
  rm -rf "$kernel/deb" "$kernel/root"
  touch "$kernel/ready"
fi
exec 9>&-

# The initramfs, made anew for each run (the program and its input change) and dropped after it.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir -p "$tree/bin"
cp $busybox "$tree/bin/busybox"
cp "$program" "$tree/guest"
cp "$input" "$tree/input"
cp -r "$kernel/modules" "$tree/modules"
cat > "$tree/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mkdir -p /proc /sys /dev
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for module in $(cat /modules/order); do insmod /modules/$module || echo "@@ error insmod $module failed"; done
/guest /input
echo "@@ exit $?"
poweroff -f
INIT
chmod +x "$tree/init"
(cd "$tree" && find . | cpio -o -H newc --quiet | gzip -1) > "$work/initramfs.gz"

# tcg, no reboot: the guest's poweroff (or a panic) ends qemu.
status=0
timeout --kill-after=5 "${SCANPIPE_GUEST_SECONDS:-120}" qemu-system-x86_64 -accel tcg -m 256M -nographic \
  -no-reboot -kernel "$kernel/vmlinuz" -initrd "$work/initramfs.gz" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init" </dev/null >"$console" 2>&1 || status=$?
if [ $status -ne 0 ]; then
  echo "qemu ended with status $status (124: not done within ${SCANPIPE_GUEST_SECONDS:-120} s)"
  exit 1
fi
grep -aq '@@ exit' "$console" || { echo "the guest ended before its program did"; exit 1; }
