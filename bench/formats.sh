#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# FLAC and Opus against their reference tools, in one run on one machine, each
# pair timed by farm-bench --vs (A and B in turn, the ratio taken pair by pair;
# quote the median):
#  1. tessaline-convert --format flac (level 5) against `flac -5` on a 3-minute
#     44.1 kHz stereo WAV (goal: ratio 1.0 or less), with both files' sizes;
#  2. tessaline-convert --format opus (128 kbit/s) against
#     `opusenc --bitrate 128` (goal: 1.0 or less);
#  3. `pyrelle decode` of that FLAC file against `flac -d` (goal: 1.0 or less);
#  4. eight one-minute FLAC files to Opus with --jobs 2 against --jobs 1
#     (goal: --jobs 1 takes 1.8 times as long or more, so A/B here <= 0.56).
#   bench/formats.sh [runs]
# TESSALINE_CONVERT and PYRELLE name the binaries (defaults under build/).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
convert=$(realpath "${TESSALINE_CONVERT:-build/converter/app/cli/tessaline-convert}")
pyrelle=$(realpath "${PYRELLE:-build/burner/cli/pyrelle}")
[[ -x "$convert" ]] || { echo "no tessaline-convert at $convert" >&2; exit 1; }
[[ -x "$pyrelle" ]] || { echo "no pyrelle at $pyrelle" >&2; exit 1; }
for tool in sox flac opusenc farm-bench; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# tessaline-convert reads settings.ini from its working folder: give it an empty one.
export XDG_DATA_HOME="$work/data"
mkdir -p "$work/t" "$work/batch" "$work/b1" "$work/b2"

# Music-like input: a sweep under pink noise, so the encoders have real work.
sox -n -r 44100 -c 2 -b 16 "$work/in.wav" synth 180 sine 100-8000 synth 180 pinknoise mix gain -8
for n in 1 2 3 4 5 6 7 8; do
  sox -n -r 44100 -c 2 -b 16 "$work/b$n.wav" synth 60 sine "$(( 80 + n * 20 ))-8000" synth 60 pinknoise mix gain -8
  flac -s -5 -o "$work/batch/b$n.flac" "$work/b$n.wav"
  rm "$work/b$n.wav"
done
flac -s -5 -f -o "$work/ref.flac" "$work/in.wav"

echo "== FLAC level 5: tessaline-convert (A) vs flac -5 (B)"
farm-bench -n "$runs" --timeout 1200 --vs "flac -s -5 -f -o $work/ref.flac $work/in.wav" -- \
  "$convert" --format flac --quality 5 --overwrite yes --output "$work/t" "$work/in.wav"
printf 'sizes: tessaline-convert %d bytes, flac -5 %d bytes\n' "$(stat -c %s "$work/t/in.flac")" "$(stat -c %s "$work/ref.flac")"
flac -t -s "$work/t/in.flac" && echo "flac -t: tessaline's file decodes with a matching MD5"

echo "== Opus 128 kbit/s: tessaline-convert (A) vs opusenc --bitrate 128 (B)"
farm-bench -n "$runs" --timeout 1200 --vs "opusenc --quiet --bitrate 128 $work/in.wav $work/ref.opus" -- \
  "$convert" --format opus --quality 7 --overwrite yes --output "$work/t" "$work/in.wav"

echo "== FLAC decode: pyrelle decode (A) vs flac -d (B)"
farm-bench -n "$runs" --timeout 1200 --vs "flac -s -d -f --force-raw-format --endian=little --sign=signed -o $work/f.raw $work/ref.flac" -- \
  "$pyrelle" decode "$work/ref.flac" "$work/p.raw"
cmp -s "$work/p.raw" "$work/f.raw" && echo "pyrelle and flac -d give the same bytes" || echo "pyrelle and flac -d DIFFER"

echo "== eight 1-minute FLAC files to Opus: --jobs 2 (A) vs --jobs 1 (B)"
farm-bench -n "$runs" --timeout 1800 \
  --vs "$convert --format opus --quality 7 --overwrite yes --jobs 1 --output $work/b1 $(echo "$work"/batch/*.flac)" -- \
  "$convert" --format opus --quality 7 --overwrite yes --jobs 2 --output "$work/b2" "$work"/batch/*.flac
