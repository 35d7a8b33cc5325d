#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tessaline-convert against the reference encoders, in one run on one machine:
#  1. speed: a 10-minute 44.1 kHz stereo WAV to MP3 at 128 kbit/s against
#     `ffmpeg -c:a libmp3lame -b:a 128k`, and to Ogg Vorbis at 128 kbit/s against
#     `oggenc --managed -b 128` (both average the bit rate; the goal is a ratio of
#     1.10 or less), with the bit rate each file came out at; best of N runs, and
#     tessaline-convert's time as a share of the reference's (1.00 or less: no
#     slower);
#  2. memory: peak resident memory of tessaline-convert for a 10-minute and a
#     60-minute input (it reads one second at a time, so both should be alike).
#   bench/convert.sh [rounds] [short-minutes] [long-minutes]
# TESSALINE_CONVERT names the binary (default: build/converter/app/cli/tessaline-convert).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
short=${2:-10}
long=${3:-60}
convert=$(realpath "${TESSALINE_CONVERT:-build/converter/app/cli/tessaline-convert}")
[[ -x "$convert" ]] || { echo "no tessaline-convert at $convert (build target tessaline-convert)" >&2; exit 1; }
for tool in sox ffmpeg oggenc python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# tessaline-convert reads settings.ini from its working folder: give it an empty one.
export XDG_DATA_HOME="$work/data"

# Music-like input: a sweep under pink noise, so the encoders have real work.
make_input() {
  sox -n -r 44100 -c 2 -b 16 "$1" synth "$(( $2 * 60 ))" sine 100-8000 synth "$(( $2 * 60 ))" pinknoise mix gain -8
}

# Runs a command; prints "wall cpu peak_kib" (cpu = user + system of the child).
measure() {
  python3 - "$@" <<'EOF'
import resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
wall = time.monotonic() - start
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{wall:.2f} {r.ru_utime + r.ru_stime:.2f} {r.ru_maxrss}")
EOF
}

# Best wall and CPU time of $rounds runs of a command.
best() {
  local bw="" bc=""
  for ((i = 0; i < rounds; i++)); do
    read -r w c _ < <(measure "$@")
    bw=$(awk -v a="$w" -v m="$bw" 'BEGIN { if (m == "" || a < m) m = a; print m }')
    bc=$(awk -v a="$c" -v m="$bc" 'BEGIN { if (m == "" || a < m) m = a; print m }')
  done
  echo "$bw $bc"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

make_input "$work/in.wav" "$short"
mkdir -p "$work/t"

echo "== ${short}-minute WAV (44.1 kHz, 16-bit, stereo), best of $rounds =="
read -r tw tc < <(best "$convert" --format mp3 --quality 11 --channels 2 --overwrite yes --output "$work/t" "$work/in.wav")
read -r fw fc < <(best ffmpeg -v error -y -i "$work/in.wav" -c:a libmp3lame -b:a 128k "$work/ref.mp3")
printf 'MP3 128k  tessaline-convert %6.2f s wall %6.2f s cpu | ffmpeg  %6.2f s wall %6.2f s cpu | ratio wall %s cpu %s\n' \
  "$tw" "$tc" "$fw" "$fc" "$(ratio "$tw" "$fw")" "$(ratio "$tc" "$fc")"

read -r tw tc < <(best "$convert" --format ogg --quality 17 --channels 2 --overwrite yes --output "$work/t" "$work/in.wav")
read -r ow oc < <(best oggenc -Q --managed -b 128 -o "$work/ref.ogg" "$work/in.wav")
printf 'OGG 128k  tessaline-convert %6.2f s wall %6.2f s cpu | oggenc  %6.2f s wall %6.2f s cpu | ratio wall %s cpu %s\n' \
  "$tw" "$tc" "$ow" "$oc" "$(ratio "$tw" "$ow")" "$(ratio "$tc" "$oc")"
kbps() { awk -v b="$(stat -c %s "$1")" -v s="$(( short * 60 ))" 'BEGIN { printf "%.1f", b * 8 / s / 1000 }'; }
printf 'OGG 128k  bit rate: tessaline-convert %s kbit/s | oggenc --managed %s kbit/s\n' \
  "$(kbps "$work/t/in.ogg")" "$(kbps "$work/ref.ogg")"

echo "== peak memory of tessaline-convert, WAV to MP3 128k =="
read -r _ _ kib10 < <(measure "$convert" --format mp3 --quality 11 --channels 2 --overwrite yes --output "$work/t" "$work/in.wav")
rm -f "$work/in.wav" "$work/ref.mp3" "$work/ref.ogg" "$work/t"/*
make_input "$work/long.wav" "$long"
read -r _ _ kib60 < <(measure "$convert" --format mp3 --quality 11 --channels 2 --overwrite yes --output "$work/t" "$work/long.wav")
printf '%3d-minute input: %6d KiB peak\n%3d-minute input: %6d KiB peak\n' "$short" "$kib10" "$long" "$kib60"
