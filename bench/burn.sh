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

now() { date +%s.%N; }

mkdir "$work/disc"
start=$(now)
PYRELLE_DRIVES="V=virtual:$work/disc" TMPDIR="$work" "$pyrelle" burn --drive V "${tracks[@]}" 2>"$work/burn.log" \
  || { cat "$work/burn.log" >&2; exit 1; }
burn=$(awk -v a="$(now)" -v b="$start" 'BEGIN { print a - b }')
bin=$(stat -c %s "$work/disc/disc.bin")

start=$(now)
for t in "${tracks[@]}"; do
  ffmpeg -v error -y -i "$t" -f s16le -ar 44100 -ac 2 "$work/ref.raw"
done
ref=$(awk -v a="$(now)" -v b="$start" 'BEGIN { print a - b }')

printf 'audio:            %d s (%d bytes on the disc image)\n' "$seconds" "$bin"
printf 'pyrelle burn:     %.2f s  = %.0fx CD speed (goal >= 208x)\n' "$burn" "$(awk -v a="$seconds" -v b="$burn" 'BEGIN { print a / b }')"
printf 'ffmpeg decode:    %.2f s  = %.0fx (reference, decoding only)\n' "$ref" "$(awk -v a="$seconds" -v b="$ref" 'BEGIN { print a / b }')"
