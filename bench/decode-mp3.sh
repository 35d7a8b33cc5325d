#!/usr/bin/env bash
# Decode speed of `pyrelle decode` on an MP3 against FFmpeg doing the same
# work (MP3 to raw 44.1 kHz 16-bit stereo), in one run on one machine.
#   bench/decode-mp3.sh [seconds-of-audio] [rounds]
# PYRELLE names the pyrelle binary (default: build/burner/cli/pyrelle).
# Prints each tool's best time and pyrelle's time as a share of FFmpeg's
# (below 1.00 = pyrelle is faster).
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

# Music-like input: a sweep under noise, so the encoder has real work and the
# decoder sees busy frames.
sox -n -r 44100 -c 2 -b 16 "$work/in.wav" synth "$seconds" sine 100-8000 synth "$seconds" pinknoise mix gain -8
lame --quiet -b 192 "$work/in.wav" "$work/x.mp3"
rm "$work/in.wav"

now() { date +%s.%N; }
best() {  # best() label command... : fastest of $rounds runs, in seconds
  local label=$1; shift
  local min=""
  for ((i = 0; i < rounds; i++)); do
    local t0 t1
    t0=$(now)
    "$@" >/dev/null 2>&1
    t1=$(now)
    min=$(awk -v a="$t1" -v b="$t0" -v m="$min" 'BEGIN { d = a - b; if (m == "" || d < m) m = d; printf "%.4f", m }')
  done
  echo "$min"
}

# Warm the page cache once for both.
cat "$work/x.mp3" >/dev/null

tp=$(best pyrelle "$pyrelle" decode "$work/x.mp3" "$work/p.raw")
tf=$(best ffmpeg ffmpeg -nostdin -v error -y -i "$work/x.mp3" -f s16le -ar 44100 -ac 2 "$work/f.raw")

sp=$(stat -c %s "$work/p.raw")
sf=$(stat -c %s "$work/f.raw")
echo "audio: ${seconds} s MP3 at 192 kbit/s, best of ${rounds} runs"
echo "pyrelle decode: ${tp} s (${sp} bytes)"
echo "ffmpeg:         ${tf} s (${sf} bytes)"
awk -v p="$tp" -v f="$tf" 'BEGIN { printf "pyrelle / ffmpeg time: %.2f\n", p / f }'
