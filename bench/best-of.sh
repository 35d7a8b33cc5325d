# Sourced by the decode benchmarks; needs $rounds.
# Fastest of $rounds runs: "wall cpu" in seconds (cpu = user + system).
# On a machine shared with other work the CPU time is the steadier figure.
best() {
  local bw="" bc=""
  for ((i = 0; i < rounds; i++)); do
    local t
    t=$( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>&1; } 2>&1 )
    read -r w u s <<<"$t"
    bw=$(awk -v a="$w" -v m="$bw" 'BEGIN { if (m == "" || a < m) m = a; print m }')
    bc=$(awk -v a="$u" -v b="$s" -v m="$bc" 'BEGIN { c = a + b; if (m == "" || c < m) m = c; print m }')
  done
  echo "$bw $bc"
}
