#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tessaline-convert converting a batch with several files at once, in one run
# on one machine: eight one-minute 44.1 kHz stereo WAVs to MP3 at 128 kbit/s
# with --jobs 1 and --jobs N (default 2), and the reference, ffmpeg with
# libmp3lame, over the same files one at a time and N at a time (xargs -P).
# Prints best wall and CPU time of each, the throughput ratio (time of one job
# / time of N jobs; the goal for N = 2 on two cores is 1.8 or more), the peak
# resident memory from /usr/bin/time -v (the goal: N jobs at most twice one
# job), and whether both runs wrote the same bytes.
#   bench/convert-batch.sh [rounds] [jobs] [files] [minutes]
# TESSALINE_CONVERT names the binary (default: build/converter/app/cli/tessaline-convert).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
jobs=${2:-2}
files=${3:-8}
minutes=${4:-1}
convert=$(realpath "${TESSALINE_CONVERT:-build/converter/app/cli/tessaline-convert}")
[[ -x "$convert" ]] || { echo "no tessaline-convert at $convert (build target tessaline-convert)" >&2; exit 1; }
for tool in sox ffmpeg xargs /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (Debian: sox ffmpeg findutils time)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# tessaline-convert reads settings.ini from its working folder: give it an empty one.
export XDG_DATA_HOME="$work/data"

# Music-like inputs, each a little different: a sweep under pink noise.
inputs=()
for ((n = 1; n <= files; n++)); do
  sox -n -r 44100 -c 2 -b 16 "$work/in$n.wav" synth "$(( minutes * 60 ))" sine "$(( 80 + n * 20 ))-8000" \
    synth "$(( minutes * 60 ))" pinknoise mix gain -8
  inputs+=("$work/in$n.wav")
done
cat "${inputs[@]}" >/dev/null

# Runs a command under /usr/bin/time -v: "wall cpu peak_kib".
measure() {
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>&1
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); w = 0; for (i = 1; i <= n; i++) w = w * 60 + p[i] }
    /User time/ { c += $2 } /System time/ { c += $2 }
    /Maximum resident set size/ { m = $2 }
    END { printf "%.2f %.2f %d\n", w, c, m }' "$work/time.txt"
}

# Best wall, best CPU and highest peak of $rounds runs.
best() {
  local bw="" bc="" bm=0
  for ((i = 0; i < rounds; i++)); do
    read -r w c m < <(measure "$@")
    bw=$(awk -v a="$w" -v b="$bw" 'BEGIN { print (b == "" || a < b) ? a : b }')
    bc=$(awk -v a="$c" -v b="$bc" 'BEGIN { print (b == "" || a < b) ? a : b }')
    (( m > bm )) && bm=$m
  done
  echo "$bw $bc $bm"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

mkdir -p "$work/one" "$work/many"
convert_args=(--format mp3 --quality 11 --channels 2 --overwrite yes)
# ffmpeg over the inputs, $1 at a time; each output lies beside its input.
ffmpeg_batch=(sh -c 'jobs=$1; shift; printf "%s\0" "$@" |
  xargs -0 -P "$jobs" -I{} ffmpeg -nostdin -v error -y -i {} -c:a libmp3lame -b:a 128k {}.mp3' _)

read -r t1w t1c t1m < <(best "$convert" "${convert_args[@]}" --jobs 1 --output "$work/one" "${inputs[@]}")
read -r tnw tnc tnm < <(best "$convert" "${convert_args[@]}" --jobs "$jobs" --output "$work/many" "${inputs[@]}")
read -r f1w f1c _ < <(best "${ffmpeg_batch[@]}" 1 "${inputs[@]}")
read -r fnw fnc _ < <(best "${ffmpeg_batch[@]}" "$jobs" "${inputs[@]}")

same=yes
for ((n = 1; n <= files; n++)); do
  cmp -s "$work/one/in$n.mp3" "$work/many/in$n.mp3" || same=no
done

echo "batch: $files x ${minutes}-minute WAV (44.1 kHz, 16-bit, stereo) to MP3 128 kbit/s; best of $rounds; $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
printf 'tessaline-convert --jobs 1:  wall %6.2f s  cpu %6.2f s  peak %7d KiB\n' "$t1w" "$t1c" "$t1m"
printf 'tessaline-convert --jobs %d:  wall %6.2f s  cpu %6.2f s  peak %7d KiB\n' "$jobs" "$tnw" "$tnc" "$tnm"
printf 'ffmpeg one at a time:        wall %6.2f s  cpu %6.2f s\n' "$f1w" "$f1c"
printf 'ffmpeg %d at a time:          wall %6.2f s  cpu %6.2f s\n' "$jobs" "$fnw" "$fnc"
echo "throughput, --jobs $jobs / --jobs 1: $(ratio "$t1w" "$tnw") (goal 1.80 or more); ffmpeg's own: $(ratio "$f1w" "$fnw")"
echo "peak memory, --jobs $jobs / --jobs 1: $(ratio "$tnm" "$t1m") (goal 2.00 or less)"
echo "tessaline-convert --jobs 1 vs --jobs $jobs: same bytes: $same"
echo "tessaline-convert vs ffmpeg at $jobs at a time: wall $(ratio "$tnw" "$fnw")"
