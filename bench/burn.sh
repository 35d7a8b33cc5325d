#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Burn benchmark, run by hand: burns 20 minutes of MP3 audio (four 5-minute
# tracks) with `pyrelle burn` to the virtual recorder and reports the speed
# as a multiple of CD 1x (176,400 bytes a second). The goal is at least four
# times the fastest real recorder, 4 x 52x = 208x, so that decoding and
# writing never starve a drive. For scale, the same run times ffmpeg decoding
# the same files to raw CD audio.
#
#   bench/burn.sh [build-dir]     (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
pyrelle=$build/burner/cli/pyrelle
[[ -x $pyrelle ]] || { echo "build pyrelle first: ninja -C $build pyrelle_cli" >&2; exit 1; }
for tool in sox lame ffmpeg; do
  command -v $tool >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "Making 4 x 5 minutes of MP3 ..." >&2
tracks=()
for i in 1 2 3 4; do
  sox -n -r 44100 -c 2 -b 16 "$work/t$i.wav" synth 300 sine $((220 * i)) pinknoise vol 0.3 2>/dev/null
  lame --quiet -b 192 "$work/t$i.wav" "$work/t$i.mp3"
  rm "$work/t$i.wav"
  tracks+=("$work/t$i.mp3")
done
seconds=1200

TIMEFORMAT='%R %U %S'
# Prints "wall cpu" seconds of a command (its output goes to $work/log).
timed() {
  local t
  t=$( { time "$@" >"$work/log" 2>&1; } 2>&1 ) || { cat "$work/log" >&2; exit 1; }
  awk '{ printf "%s %s\n", $1, $2 + $3 }' <<<"$t"
}
speed() { awk -v a="$seconds" -v b="$1" 'BEGIN { printf "%.0f", a / b }'; }

mkdir "$work/disc"
timed env PYRELLE_DRIVES="V=virtual:$work/disc" TMPDIR="$work" \
  "$pyrelle" burn --drive V "${tracks[@]}" >"$work/times"
read -r burn burncpu <"$work/times"
bin=$(stat -c %s "$work/disc/disc.bin")

decode_all() {
  for t in "${tracks[@]}"; do ffmpeg -v error -y -i "$t" -f s16le -ar 44100 -ac 2 "$work/ref.raw"; done
}
timed decode_all >"$work/times"
read -r ref refcpu <"$work/times"

printf 'audio:          %d s (%d bytes on the disc image)\n' "$seconds" "$bin"
printf 'pyrelle burn:   %6.2f s wall = %sx CD speed, %6.2f s CPU = %sx (goal >= 208x)\n' \
  "$burn" "$(speed "$burn")" "$burncpu" "$(speed "$burncpu")"
printf 'ffmpeg decode:  %6.2f s wall = %sx,          %6.2f s CPU = %sx (reference: decoding alone)\n' \
  "$ref" "$(speed "$ref")" "$refcpu" "$(speed "$refcpu")"
printf 'load average:   %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
