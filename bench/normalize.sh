#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tessaline-convert --normalize against `sox --norm`, in one run on one machine:
# a one-hour 44.1 kHz 16-bit stereo WAV (a quiet and a loud channel) brought to
# 85 % of full scale (-1.41 dBFS for sox) and written as WAV. Prints the best wall
# and CPU time of N runs of each, tessaline-convert's time as a share of sox's
# (the goal is 1.20 or less), the peak resident memory of both (the goal for
# tessaline-convert is under 64 MB: it reads the file twice, a second at a time,
# instead of holding it), and both channel peaks of each output.
#   bench/normalize.sh [rounds] [minutes]
# TESSALINE_CONVERT names the binary (default: build/converter/app/cli/tessaline-convert).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
minutes=${2:-60}
convert=$(realpath "${TESSALINE_CONVERT:-build/converter/app/cli/tessaline-convert}")
[[ -x "$convert" ]] || { echo "no tessaline-convert at $convert (build target tessaline-convert)" >&2; exit 1; }
for tool in sox python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# An empty working folder: WAV output at its default, 44.1 kHz 16-bit stereo.
export XDG_DATA_HOME="$work/data"
# sox --norm keeps its first pass in a temporary file: keep that here too.
export TMPDIR="$work"

# Runs a command; prints "wall cpu peak_kib" (cpu = user + system of the child).
measure() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
wall = time.monotonic() - start
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{wall:.2f} {r.ru_utime + r.ru_stime:.2f} {r.ru_maxrss}")
PY
}

# Best wall time, best CPU time and the largest peak memory of $rounds runs.
best() {
  local bw="" bc="" pk=0
  for ((i = 0; i < rounds; i++)); do
    read -r w c k < <(measure "$@")
    bw=$(awk -v a="$w" -v m="$bw" 'BEGIN { if (m == "" || a < m) m = a; print m }')
    bc=$(awk -v a="$c" -v m="$bc" 'BEGIN { if (m == "" || a < m) m = a; print m }')
    (( k > pk )) && pk=$k
  done
  echo "$bw $bc $pk"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# Largest sample of each channel, as sox sees it, in 16-bit units.
peaks() {
  for channel in 1 2; do
    sox "$1" -n remix "$channel" stat 2>&1 |
      awk '/Maximum amplitude/ { max = $3 } /Minimum amplitude/ { min = -$3 }
           END { m = (max > min ? max : min); printf "%d ", m * 32768 + 0.5 }'
  done
}

# Music-like: a sweep under pink noise, the left channel quiet, the right loud.
sox -n -r 44100 -c 2 -b 16 "$work/in.wav" synth "$(( minutes * 60 ))" sine 100-8000 \
  synth "$(( minutes * 60 ))" pinknoise mix gain -8 channels 2 remix 1v0.1 2v0.7
mkdir -p "$work/out"
size=$(( $(stat -c %s "$work/in.wav") / 1048576 ))

echo "== ${minutes}-minute WAV (${size} MB, 44.1 kHz, 16-bit, stereo) to 85 %, best of $rounds =="
read -r tw tc tk < <(best "$convert" --normalize 85 --format wav --output "$work/out" "$work/in.wav")
read -r sw sc sk < <(best sox --norm=-1.41 "$work/in.wav" "$work/sox.wav")
printf 'tessaline-convert %7.2f s wall %7.2f s cpu %6d KiB peak\n' "$tw" "$tc" "$tk"
printf 'sox --norm        %7.2f s wall %7.2f s cpu %6d KiB peak\n' "$sw" "$sc" "$sk"
printf 'ratio             %7s wall %7s cpu\n' "$(ratio "$tw" "$sw")" "$(ratio "$tc" "$sc")"
printf 'channel peaks: tessaline-convert %s(each channel on its own) | sox %s(both together)\n' \
  "$(peaks "$work/out/in_normalized.wav")" "$(peaks "$work/sox.wav")"
