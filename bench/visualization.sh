#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# CPU cost of the player's visualisation, run by hand: every type and preset drawn
# at 60 frames a second from music-like sound, in a window 1280 pixels wide, as a
# share of one core. The goal is at most 5 %. For scale, the same run times the
# least any picture of that size costs (copying a finished frame to the window)
# and FFmpeg's showfreqs drawing the same number of 1280-pixel frames.
#
#   bench/visualization.sh [height] [frames]     (default: 200 pixels, 600 frames)
# TESSALINE_VISUAL_BENCH names the program (default: build/converter/tools/ui/tessaline-visual-bench).
set -euo pipefail
cd "$(dirname "$0")/.."

height=${1:-200}
frames=${2:-600}
bench=${TESSALINE_VISUAL_BENCH:-build/converter/tools/ui/tessaline-visual-bench}
[[ -x "$bench" ]] || { echo "no $bench (build target tessaline-visual-bench)" >&2; exit 1; }

echo "Tessaline's visualisation, 1280x$height, $frames frames (offscreen, in-process painting):"
QT_QPA_PLATFORM=offscreen "$bench" 1280 "$height" "$frames" 2>/dev/null

if command -v ffmpeg >/dev/null && command -v python3 >/dev/null; then
  seconds=$(( frames / 60 ))
  python3 - "$frames" "$seconds" "$height" <<'PY'
import resource, subprocess, sys
frames, seconds, height = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                f"sine=frequency=440:sample_rate=44100:duration={seconds}",
                "-filter_complex", f"showfreqs=s=1280x{height}:rate=60:mode=bar",
                "-f", "null", "-"], check=True)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
cpu = (r.ru_utime + r.ru_stime) / frames
print(f"FFmpeg showfreqs 1280x{height}: {cpu * 1e3:.3f} ms/frame, {cpu * 60 * 100:.2f} % of a core at 60 fps"
      " (decoding the tone included)")
PY
fi
