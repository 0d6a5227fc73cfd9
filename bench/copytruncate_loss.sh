#!/usr/bin/env bash
# What logrotate's two ways of rotating a capture's file lose: the scanner stand-in sends FIELDS
# numbered fields, one every 10 ms, to `scanpipe -n 0 -a`, while logrotate rotates the file every
# 0.2 s, by copytruncate or by create with SIGHUP; then the fields found in all the files are
# counted. copytruncate loses what scanpipe writes between logrotate's copy and its truncate.
#
#   bench/copytruncate_loss.sh [BUILD-FOLDER] [FIELDS]     (default: build, 600)
set -u
build=$(realpath "${1:-build}")
fields=${2:-600}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

script=()
for ((i = 1; i <= fields; i++)); do script+=(--field "$i" --delay-ms 10); done

for style in copytruncate create; do
  folder=$work/$style
  mkdir -p "$folder"
  if [ "$style" = copytruncate ]; then
    printf '%s {\n  rotate 10000\n  copytruncate\n}\n' "$folder/scan.log" >"$folder/rotate.conf"
  else
    printf '%s {\n  rotate 10000\n  create\n  postrotate\n    kill -HUP $(cat %s)\n  endscript\n}\n' \
      "$folder/scan.log" "$folder/pid" >"$folder/rotate.conf"
  fi
  "$build/tools/scanner/scanpipe-scanner" --print-device-only --linger-ms 3000 "${script[@]}" >"$folder/device" &
  scanner=$!
  until [ -s "$folder/device" ]; do sleep 0.01; done
  read -r device <"$folder/device"
  (cd "$folder" && exec "$build/scanpipe" -q -n 0 -a "$device" scan.log 2>"$folder/errors") &
  run=$!
  echo "$run" >"$folder/pid"
  sleep 0.5
  while kill -0 "$scanner" 2>/dev/null; do
    logrotate -s "$folder/state" -f "$folder/rotate.conf" 2>>"$folder/errors"
    sleep 0.2
  done
  kill -INT "$run" 2>/dev/null  # the device gone may have ended it already
  wait "$run" "$scanner"
  found=$(cat "$folder"/scan.log* | tr -d '\r' | sort -un | grep -c .)
  echo "$style: $found of $fields fields kept, $((fields - found)) lost"
done
