#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# `pyrelle decode` of a 48 kHz MP3 to CD audio (44.1 kHz 16-bit stereo raw)
# against FFmpeg doing the same with the soxr resampler, and against plain
# FFmpeg, in one run on one machine.
#   bench/decode-48k.sh [seconds-of-audio] [rounds]
# PYRELLE names the pyrelle binary (default: build/burner/cli/pyrelle).
# Prints each tool's best wall-clock and CPU time, pyrelle's share of each
# (1.00 or less = pyrelle at least as fast), and the quality of both
# resampled outputs: their signal-to-error ratio against a reference made
# from the same decoded samples in floating point with sox's very-high
# quality rate changer (higher is better).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-300}
rounds=${2:-5}
pyrelle=${PYRELLE:-build/burner/cli/pyrelle}
[[ -x "$pyrelle" ]] || { echo "no pyrelle binary at $pyrelle (build target pyrelle_cli)" >&2; exit 1; }
for tool in sox lame ffmpeg; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Music-like input: a sweep under noise, so the encoder has real work, the
# decoder sees busy frames and the resampler sees the whole band.
sox -n -r 48000 -c 2 -b 16 "$work/in.wav" synth "$seconds" sine 100-20000 synth "$seconds" pinknoise mix gain -8
lame --quiet -b 192 "$work/in.wav" "$work/x.mp3"
rm "$work/in.wav"

source bench/best-of.sh

cat "$work/x.mp3" >/dev/null

read -r pw pc <<<"$(best "$pyrelle" decode "$work/x.mp3" "$work/p.raw")"
read -r sw sc <<<"$(best ffmpeg -nostdin -v error -y -i "$work/x.mp3" -af aresample=resampler=soxr \
  -f s16le -ar 44100 -ac 2 "$work/s.raw")"
read -r fw fc <<<"$(best ffmpeg -nostdin -v error -y -i "$work/x.mp3" -f s16le -ar 44100 -ac 2 "$work/f.raw")"

# Reference: FFmpeg's float decode, resampled in floating point by sox at its
# best quality. Both tools decode the MP3 the same way (FFmpeg's decoder), so
# what differs from it is what resampling and 16-bit output cost.
ffmpeg -nostdin -v error -y -i "$work/x.mp3" -f f32le -c:a pcm_f32le "$work/d.f32"
sox -t f32 -r 48000 -c 2 "$work/d.f32" -t f32 "$work/ref.f32" rate -v 44100
raw16="-t s16 -r 44100 -c 2"
ref32="-t f32 -r 44100 -c 2"
rms() { sox "$@" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }'; }
snr() {  # signal-to-error ratio in dB of a 16-bit output against the reference
  local signal error
  signal=$(rms $ref32 "$work/ref.f32")
  error=$(sox -m -v 1 $ref32 "$work/ref.f32" -v -1 $raw16 "$1" $ref32 - 2>/dev/null | rms $ref32 -)
  awk -v s="$signal" -v e="$error" 'BEGIN { if (e == 0) print "inf"; else printf "%.1f", 20 * log(s / e) / log(10) }'
}

echo "audio: ${seconds} s MP3, 48 kHz stereo at 192 kbit/s, to 44.1 kHz 16-bit; best of ${rounds} runs"
echo "pyrelle decode: wall ${pw} s, cpu ${pc} s, $(stat -c %s "$work/p.raw") bytes, SNR $(snr "$work/p.raw") dB"
echo "ffmpeg + soxr:  wall ${sw} s, cpu ${sc} s, $(stat -c %s "$work/s.raw") bytes, SNR $(snr "$work/s.raw") dB"
echo "ffmpeg:         wall ${fw} s, cpu ${fc} s, $(stat -c %s "$work/f.raw") bytes, SNR $(snr "$work/f.raw") dB"
awk -v pw="$pw" -v pc="$pc" -v sw="$sw" -v sc="$sc" -v fw="$fw" -v fc="$fc" 'BEGIN {
  printf "pyrelle / (ffmpeg + soxr): wall %.2f, cpu %.2f (1.00 or less = pyrelle at least as fast)\n", pw / sw, pc / sc
  printf "pyrelle / ffmpeg:          wall %.2f, cpu %.2f\n", pw / fw, pc / fc
}'
