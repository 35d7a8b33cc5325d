#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Loudness work against the reference tools, in one run on one machine:
#  1. scanning N files of M minutes and writing their ReplayGain tags:
#     tessaline-convert --replaygain --jobs 2 against loudgain -s e (goal: 0.70 of
#     its time or less) and against ffmpeg -af ebur128=peak=true, which only
#     measures (goal: 0.50 or less);
#  2. normalising a one-hour file to -16 LUFS (written as WAV): time and peak
#     resident memory (goal: under 64 MB), and the output's loudness and true peak
#     as ffmpeg measures them (goal: -16 +/- 0.1 LUFS, true peak at most -1 dBTP).
# Prints the best wall and CPU time of R rounds of each and the ratios.
#   bench/loudness.sh [rounds] [files] [minutes] [hour-minutes]
# TESSALINE_CONVERT names the binary (default: build/converter/app/cli/tessaline-convert).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-3}
files=${2:-20}
minutes=${3:-5}
hour=${4:-60}
convert=$(realpath "${TESSALINE_CONVERT:-build/converter/app/cli/tessaline-convert}")
[[ -x "$convert" ]] || { echo "no tessaline-convert at $convert (build target tessaline-convert)" >&2; exit 1; }
for tool in sox ffmpeg loudgain python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"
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

# Music-like MP3s, each a different level: a sweep under pink noise.
mkdir -p "$work/scan"
for ((i = 0; i < files; i++)); do
  sox -n -r 44100 -c 2 -b 16 -t wav - synth "$(( minutes * 60 ))" sine 100-8000 \
    synth "$(( minutes * 60 ))" pinknoise mix gain "-$(( 4 + i % 12 ))" 2>/dev/null |
    lame --quiet -b 192 - "$work/scan/$(printf 'f%02d' "$i").mp3"
done
scan=("$work"/scan/*.mp3)

# ffmpeg measures one file per process: the same two at a time as the others.
cat >"$work/ffmpeg-scan.sh" <<'SH'
#!/usr/bin/env bash
printf '%s\0' "$@" | xargs -0 -n 1 -P 2 sh -c 'ffmpeg -nostats -hide_banner -i "$0" -af ebur128=peak=true -f null - 2>/dev/null'
SH
chmod +x "$work/ffmpeg-scan.sh"

echo "== ${files} MP3 files of ${minutes} min: ReplayGain scan and tags, best of $rounds =="
read -r tw tc tk < <(best "$convert" --replaygain --jobs 2 "${scan[@]}")
read -r lw lc lk < <(best loudgain -q -s e "${scan[@]}")
read -r fw fc fk < <(best "$work/ffmpeg-scan.sh" "${scan[@]}")
printf 'tessaline-convert --replaygain --jobs 2 %7.2f s wall %7.2f s cpu %7d KiB peak\n' "$tw" "$tc" "$tk"
printf 'loudgain -s e                           %7.2f s wall %7.2f s cpu %7d KiB peak\n' "$lw" "$lc" "$lk"
printf 'ffmpeg -af ebur128=peak=true (2 at once) %6.2f s wall %7.2f s cpu %7d KiB peak\n' "$fw" "$fc" "$fk"
printf 'ratio to loudgain %s wall %s cpu; to ffmpeg %s wall %s cpu\n' \
  "$(ratio "$tw" "$lw")" "$(ratio "$tc" "$lc")" "$(ratio "$tw" "$fw")" "$(ratio "$tc" "$fc")"

# Largest difference between our track gains and loudgain's, in dB.
"$convert" --replaygain "${scan[@]}" >/dev/null
python3 - "${scan[@]}" <<'PY'
import subprocess, sys, shutil, os, tempfile
worst = 0.0
d = tempfile.mkdtemp()
ours, theirs = {}, {}
for f in sys.argv[1:]:
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags=REPLAYGAIN_TRACK_GAIN",
                          "-of", "default=nw=1:nk=1", f], capture_output=True, text=True).stdout
    ours[f] = float(out.split()[0])
    c = os.path.join(d, os.path.basename(f)); shutil.copy(f, c)
    subprocess.run(["loudgain", "-q", "-s", "e", c], capture_output=True)
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags=REPLAYGAIN_TRACK_GAIN",
                          "-of", "default=nw=1:nk=1", c], capture_output=True, text=True).stdout
    worst = max(worst, abs(ours[f] - float(out.split()[0])))
shutil.rmtree(d)
print(f"largest track gain difference to loudgain: {worst:.2f} dB")
PY

echo "== ${hour}-minute WAV to -16 LUFS, true peak -1 dBTP, best of $rounds =="
sox -n -r 44100 -c 2 -b 16 "$work/hour.wav" synth "$(( hour * 60 ))" sine 100-8000 \
  synth "$(( hour * 60 ))" pinknoise mix gain -12
mkdir -p "$work/out"
read -r nw nc nk < <(best "$convert" --normalize -16LUFS --true-peak -1 --format wav --output "$work/out" "$work/hour.wav")
printf 'tessaline-convert --normalize -16LUFS %7.2f s wall %7.2f s cpu %7d KiB peak\n' "$nw" "$nc" "$nk"
ffmpeg -nostats -hide_banner -i "$work/out/hour_normalized.wav" -af ebur128=peak=true -f null - 2>&1 |
  awk '/I:/ { i = $2 } /Peak:/ { p = $2 } END { printf "output: %s LUFS integrated, %s dBTP true peak (ffmpeg)\n", i, p }'
