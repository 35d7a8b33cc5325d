#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Ripping benchmark, run by hand: `pyrelle decode` rips a 20-minute track
# (90,000 sectors, 211,680,000 bytes) from a clean pressed CD in the virtual
# recorder, through the sound-stream, PCM and WAV-encoder path of a burn,
# twice: securely (the default for CD tracks: every sector read at least
# twice with the drive's cache defeated in between, 24 sectors to a READ CD,
# and compared) and with --fast (each sector read once, four to a READ CD).
# For reference dd copies the same bytes from the image, once in 9,408-byte
# pieces (four sectors) and once in 1 MiB pieces. Each figure is the best of
# $ROUNDS runs (default 3). Speeds are multiples of CD 1x (176,400 bytes a
# second). The goal: secure reading takes at most 2.2 times the time of --fast.
#
#   bench/cd-rip.sh [build-dir]     (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
pyrelle=$build/burner/cli/pyrelle
[[ -x $pyrelle ]] || { echo "build pyrelle first: ninja -C $build pyrelle_cli" >&2; exit 1; }
rounds=${ROUNDS:-3}
source "$root/bench/best-of.sh"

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
# Every reader starts from a warm page cache.
cat "$work/cd/album.bin" >/dev/null

line() {
  awk -v name="$1" -v w="$2" -v c="$3" -v a="$seconds" -v b="$bytes" \
    'BEGIN { printf "%-16s %6.2f s wall = %4.0fx CD speed (%4.0f MB/s), %6.2f s CPU\n", name, w, a / w, b / w / 1e6, c }'
}

export PYRELLE_DRIVES="D=virtual:$work/cd"
# Both rips must be the image, byte for byte, before they are timed.
for mode in secure fast; do
  flag=(); [[ $mode == fast ]] && flag=(--fast)
  "$pyrelle" decode "${flag[@]}" D:/Track01.cda "$work/rip.raw"
  cmp -s "$work/rip.raw" "$work/cd/album.bin" || { echo "the $mode rip differs from the image" >&2; exit 1; }
done

read -r secure securecpu < <(best "$pyrelle" decode D:/Track01.cda "$work/rip.raw")
read -r fast fastcpu < <(best "$pyrelle" decode --fast D:/Track01.cda "$work/rip.raw")
rm -f "$work/rip.raw"
read -r dd4 dd4cpu < <(best dd if="$work/cd/album.bin" of="$work/dd.raw" bs=9408 status=none)
read -r ddm ddmcpu < <(best dd if="$work/cd/album.bin" of="$work/dd.raw" bs=1M status=none)

printf 'track:           %d s, %d bytes; best of %d runs\n' "$seconds" "$bytes" "$rounds"
line "decode (secure)" "$secure" "$securecpu"
line "decode --fast" "$fast" "$fastcpu"
line "dd bs=9408" "$dd4" "$dd4cpu"
line "dd bs=1M" "$ddm" "$ddmcpu"
awk -v s="$secure" -v f="$fast" -v sc="$securecpu" -v fc="$fastcpu" \
  'BEGIN { printf "secure / fast:   %.2f wall, %.2f CPU (goal: at most 2.2)\n", s / f, sc / fc }'
printf 'load average:    %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
