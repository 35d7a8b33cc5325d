#!/usr/bin/env bash
# Decode speed of `pyrelle decode` on an MP3 against FFmpeg doing the same
# work (MP3 to raw 44.1 kHz 16-bit stereo), in one run on one machine.
#   bench/decode-mp3.sh [seconds-of-audio] [rounds]
# PYRELLE names the pyrelle binary (default: build/burner/cli/pyrelle).
# Prints each tool's best wall-clock and CPU time and pyrelle's share of
# FFmpeg's (below 1.00 = pyrelle is faster), and whether both outputs match.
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

source bench/best-of.sh

# Warm the page cache once for both.
cat "$work/x.mp3" >/dev/null

read -r pw pc <<<"$(best "$pyrelle" decode "$work/x.mp3" "$work/p.raw")"
read -r fw fc <<<"$(best ffmpeg -nostdin -v error -y -i "$work/x.mp3" -f s16le -ar 44100 -ac 2 "$work/f.raw")"

same=no
cmp -s "$work/p.raw" "$work/f.raw" && same=yes
echo "audio: ${seconds} s MP3 at 192 kbit/s, best of ${rounds} runs"
echo "pyrelle decode: wall ${pw} s, cpu ${pc} s, $(stat -c %s "$work/p.raw") bytes"
echo "ffmpeg:         wall ${fw} s, cpu ${fc} s, $(stat -c %s "$work/f.raw") bytes"
echo "identical output: ${same}"
awk -v pw="$pw" -v fw="$fw" -v pc="$pc" -v fc="$fc" \
  'BEGIN { printf "pyrelle / ffmpeg: wall %.2f, cpu %.2f (below 1.00 = pyrelle faster)\n", pw / fw, pc / fc }'
