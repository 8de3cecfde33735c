#!/usr/bin/env bash
# Large drawings to PNG, Quillane (bench/svg_render) against librsvg's rsvg-convert: random
# drawings of 2,000, 20,000 and 100,000 rectangles and paths with gradients and strokes at
# 1920×1080 (bench/make-drawings.py), each read, rendered at its own size, encoded and written
# as a PNG file by a whole process, start-up included.
#
#   bench/compare-large.sh [runs [count...]]
#
# Each drawing runs `runs` times on each side (default 5), the two sides taking turns. Printed
# per drawing and side: the median and the worst wall time, the median processor time (user and
# system, all threads), the largest maximum resident set (`/usr/bin/time -v`), and Quillane's
# figures as a ratio of librsvg's. Run it under `taskset`
# to keep it off cores that other work needs; the load average is printed with the figures.
#
# librsvg is a measuring tool here, not a dependency: scripts/install-deps.sh --compare installs
# rsvg-convert. QUILLANE_BENCH_BUILD names a Release build to use instead of build-bench;
# QUILLANE_SVG_RENDER names an svg_render program to run as it is (an older build, say).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(2000 20000 100000)
. "$here/bench/support/against-rsvg.sh"
require_rsvg
if [ ! -x /usr/bin/time ]; then
  echo "/usr/bin/time is missing (the time package): it measures the peak memory."
  exit 1
fi

ours="${QUILLANE_SVG_RENDER:-}"
if [ -z "$ours" ]; then
  ours="$(release_program svg_render)"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for n in "${counts[@]}"; do
  python3 "$here/bench/make-drawings.py" "$n" "$work/drawing-$n.svg"
done

# One whole process: prints "seconds kilobytes cpu-seconds" (wall time, maximum resident set,
# user and system time of all its threads).
measure() {
  local log="$work/time.log"
  /usr/bin/time -v -o "$log" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + t[i]}
              /Maximum resident set size/ {kb = $2}
              /User time|System time/ {cpu += $2}
              END {printf "%.3f %d %.3f\n", s, kb, cpu}' "$log"
}
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
largest() { sort -n | tail -1; }

echo "Large drawings to PNG at 1920×1080, $runs runs a side, whole processes; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s | %-30s | %-30s | %s\n' shapes "Quillane s (med/worst; cpu), MB" "librsvg s (med/worst; cpu), MB" \
  "ratio time / memory"
for n in "${counts[@]}"; do
  svg="$work/drawing-$n.svg"
  : >"$work/ours" && : >"$work/theirs"
  for i in $(seq "$runs"); do
    out="$(mktemp -d -p "$work")"
    measure "$ours" --width 1920 --out "$out" "$svg" >>"$work/ours"
    measure rsvg-convert -o "$out/rsvg.png" "$svg" >>"$work/theirs"
    rm -rf "$out"
  done
  ot=$(cut -d' ' -f1 "$work/ours" | median) ow=$(cut -d' ' -f1 "$work/ours" | largest)
  om=$(cut -d' ' -f2 "$work/ours" | largest) oc=$(cut -d' ' -f3 "$work/ours" | median)
  tt=$(cut -d' ' -f1 "$work/theirs" | median) tw=$(cut -d' ' -f1 "$work/theirs" | largest)
  tm=$(cut -d' ' -f2 "$work/theirs" | largest) tc=$(cut -d' ' -f3 "$work/theirs" | median)
  awk -v n="$n" -v ot="$ot" -v ow="$ow" -v om="$om" -v oc="$oc" -v tt="$tt" -v tw="$tw" -v tm="$tm" -v tc="$tc" 'BEGIN {
    printf "%-8s | %5.2f / %5.2f; %5.2f, %6.0f MB | %5.2f / %5.2f; %5.2f, %6.0f MB | %.2f× / %.2f×\n",
           n, ot, ow, oc, om / 1024, tt, tw, tc, tm / 1024, (tt > 0 ? ot / tt : 0), (tm > 0 ? om / tm : 0)}'
done
