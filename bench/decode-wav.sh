#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times `pyrelle decode` against sox turning the same 48 kHz 16-bit stereo WAV
# into 44.1 kHz 16-bit stereo raw audio, and prints the time ratio.
#   bench/decode-wav.sh [path/to/pyrelle] [minutes of audio] [runs]
# A ratio of 1.0 or less means pyrelle is at least as fast as sox.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
pyrelle=${1:-$here/build/burner/cli/pyrelle}
minutes=${2:-10}
runs=${3:-3}

[ -x "$pyrelle" ] || { echo "no pyrelle at $pyrelle (build it first)" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox is needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
in=$work/in.wav
sox -n -r 48000 -c 2 -b 16 "$in" synth "$((minutes * 60))" sine 440 sine 660 vol 0.5

now() { date +%s.%N; }
best() {  # best wall time of $runs runs of the given command
    local best="" t0 t1 t
    for ((i = 0; i < runs; i++)); do
        t0=$(now); "$@" >/dev/null 2>&1; t1=$(now)
        t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
        if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    done
    echo "$best"
}

cat "$in" >/dev/null  # both tools start from a warm cache
tp=$(best "$pyrelle" decode "$in" "$work/pyrelle.raw")
ts=$(best sox "$in" -t raw -r 44100 -c 2 -b 16 -e signed "$work/sox.raw")
sizep=$(stat -c %s "$work/pyrelle.raw")
sizes=$(stat -c %s "$work/sox.raw")

printf 'input: %d min of 48 kHz 16-bit stereo (%s bytes)\n' "$minutes" "$(stat -c %s "$in")"
printf 'pyrelle decode: %.3f s  (%s bytes)\n' "$tp" "$sizep"
printf 'sox:            %.3f s  (%s bytes)\n' "$ts" "$sizes"
awk -v p="$tp" -v s="$ts" 'BEGIN { printf "ratio pyrelle/sox: %.2f\n", p / s }'
