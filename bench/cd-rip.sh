#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Ripping benchmark, run by hand: `pyrelle decode` rips a 20-minute track
# (90,000 sectors, 211,680,000 bytes) from a pressed CD in the virtual
# recorder, four sectors per READ CD as the reader sends them, through the
# sound-stream, PCM and WAV-encoder path of a burn. For reference dd copies
# the same bytes from the image, once in the same 9,408-byte pieces and once
# in 1 MiB pieces. Speeds are multiples of CD 1x (176,400 bytes a second).
#
#   bench/cd-rip.sh [build-dir]     (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
pyrelle=$build/burner/cli/pyrelle
[[ -x $pyrelle ]] || { echo "build pyrelle first: ninja -C $build pyrelle_cli" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sectors=90000
bytes=$((sectors * 2352))
seconds=1200

echo "Making a pressed CD of one 20-minute track ..." >&2
mkdir "$work/cd"
head -c "$bytes" /dev/urandom >"$work/cd/album.bin"
printf 'FILE "album.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n' >"$work/cd/album.cue"
printf '[disc]\nmedia=cd-rom\nimage=album.cue\n' >"$work/cd/disc.ini"
# Both readers start from a warm page cache.
cat "$work/cd/album.bin" >/dev/null

TIMEFORMAT='%R %U %S'
# Prints "wall cpu" seconds of a command (its output goes to $work/log).
timed() {
  local t
  t=$( { time "$@" >"$work/log" 2>&1; } 2>&1 ) || { cat "$work/log" >&2; exit 1; }
  awk '{ printf "%s %s\n", $1, $2 + $3 }' <<<"$t"
}
line() {
  awk -v name="$1" -v w="$2" -v c="$3" -v a="$seconds" -v b="$bytes" \
    'BEGIN { printf "%-16s %6.2f s wall = %4.0fx CD speed (%4.0f MB/s), %6.2f s CPU\n", name, w, a / w, b / w / 1e6, c }'
}

timed env PYRELLE_DRIVES="D=virtual:$work/cd" "$pyrelle" decode D:/Track01.cda "$work/rip.raw" >"$work/times"
read -r rip ripcpu <"$work/times"
cmp -s "$work/rip.raw" "$work/cd/album.bin" || { echo "the rip differs from the image" >&2; exit 1; }
rm "$work/rip.raw"

timed dd if="$work/cd/album.bin" of="$work/dd.raw" bs=9408 status=none >"$work/times"
read -r dd4 dd4cpu <"$work/times"
rm "$work/dd.raw"
timed dd if="$work/cd/album.bin" of="$work/dd.raw" bs=1M status=none >"$work/times"
read -r ddm ddmcpu <"$work/times"

printf 'track:           %d s, %d bytes\n' "$seconds" "$bytes"
line "pyrelle decode" "$rip" "$ripcpu"
line "dd bs=9408" "$dd4" "$dd4cpu"
line "dd bs=1M" "$ddm" "$ddmcpu"
printf 'load average:    %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
