#!/usr/bin/env bash
# Installs what building and testing scanpipe needs, where it is missing, so that the README's
# commands work on a machine that has nothing but a package manager.
#
#   tools/install-prerequisites.sh [main|tests [PACKAGE...]]
#
#   main    the program, the scanner simulator and the demo: cmake, make, g++ (the default)
#   tests   main and what the tests use: GoogleTest, GoogleMock, socat, tmux, Mosquitto,
#           libxkbcommon and the keyboard layouts (the key plans are checked against them),
#           Xvfb, setxkbmap and the X11 libraries (typing through XTest into a real server)
#   PACKAGE further Debian packages, after the set (CI adds its own)
#
# Nothing happens when everything is there. Otherwise the missing Debian packages are installed with
# apt-get, as root or through sudo; without either it stops at once, naming what to install.
# Exit status: 0 when everything is there, 1 when it is not and could not be installed, 2 for usage.
set -euo pipefail

usage() { echo "usage: $0 [main|tests [PACKAGE...]]" >&2; exit 2; }

set_name=main
if [ $# -gt 0 ]; then
  case $1 in
    main | tests) set_name=$1; shift ;;
    -h | --help) sed -n '2,13s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) usage ;;
  esac
fi

wanted=(cmake make g++)
if [ "$set_name" = tests ]; then
  wanted+=(libgtest-dev libgmock-dev socat tmux mosquitto mosquitto-clients openssl libssl3 libxkbcommon-dev xkb-data
    xvfb x11-xkb-utils libx11-dev libx11-xcb1 libxtst-dev libxkbcommon-x11-dev)
fi
wanted+=("$@")

# What a package stands for where dpkg does not know it (another distribution, a hand-built tool):
# a command on PATH or a header, so that a machine which has the thing by other means is left alone.
present_otherwise() {
  case $1 in
    cmake | make | g++ | socat | tmux) command -v "$1" >/dev/null ;;
    mosquitto) [ -x /usr/sbin/mosquitto ] ;;
    mosquitto-clients) command -v mosquitto_sub >/dev/null ;;
    openssl) command -v openssl >/dev/null ;;
    libssl3) ls /usr/lib/*/libssl.so.3 /usr/lib/libssl.so.3 >/dev/null 2>&1 ;;
    libgtest-dev) [ -f /usr/include/gtest/gtest.h ] || [ -f /usr/local/include/gtest/gtest.h ] ;;
    libgmock-dev) [ -f /usr/include/gmock/gmock.h ] || [ -f /usr/local/include/gmock/gmock.h ] ;;
    libxkbcommon-dev) [ -f /usr/include/xkbcommon/xkbcommon.h ] || [ -f /usr/local/include/xkbcommon/xkbcommon.h ] ;;
    xkb-data) [ -f /usr/share/X11/xkb/symbols/us ] ;;
    xvfb) command -v Xvfb >/dev/null ;;
    x11-xkb-utils) command -v setxkbmap >/dev/null ;;
    libx11-dev) [ -f /usr/include/X11/Xlib.h ] ;;
    libxtst-dev) [ -f /usr/include/X11/extensions/XTest.h ] ;;
    libxkbcommon-x11-dev) [ -f /usr/include/xkbcommon/xkbcommon-x11.h ] ;;
    *) return 1 ;;
  esac
}

installed() {
  local status
  if command -v dpkg-query >/dev/null; then
    status=$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true)
    [ "$status" = installed ] && return 0
  fi
  present_otherwise "$1"
}

missing=()
for package in "${wanted[@]}"; do
  installed "$package" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

say() { echo "install-prerequisites: $*" >&2; }

if ! command -v apt-get >/dev/null; then
  say "missing: ${missing[*]} (Debian's names); install them, or what your system calls them, and run this again"
  exit 1
fi
if [ "$(id -u)" = 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  say "missing: ${missing[*]}"
  say "as root: apt-get update && apt-get install --no-install-recommends ${missing[*]}"
  exit 1
fi

say "installing ${missing[*]}"
# A root made by a bootstrapper often has no package lists yet, and old lists name versions gone
# from the mirror: read them anew before installing.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
for package in "${missing[@]}"; do
  installed "$package" || { say "$package is still missing after apt-get"; exit 1; }
done
