#!/usr/bin/env bash
# Opening a large SVG drawing in Quillane against librsvg rendering it, whole processes side by
# side: bench/svg_open opens the file as a document window does (read and import in the
# background, the page shown, the canvas's first sharp frame at 1920×1080) and rsvg-convert
# renders the same file to a PNG. The runs take turns; each side's median and worst wall time
# and its largest maximum resident set are printed, with Quillane's own split of the time and
# its resident memory once the frame is drawn.
#
#   bench/svg-open-pair.sh [shapes (50000)] [runs (5)]
#
# The drawing comes from bench/make-drawings.py (the same count always gives the same file).
# rsvg-convert is a measuring tool, not a dependency: scripts/install-deps.sh --compare
# installs it. QUILLANE_BENCH_BUILD names a Release build to use instead of build-bench.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
shapes="${1:-50000}"
runs="${2:-5}"
. "$here/bench/support/against-rsvg.sh"
require_rsvg
svg_open="$(release_program svg_open)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
drawing="$work/drawing-$shapes.svg"
python3 "$here/bench/make-drawings.py" "$shapes" "$drawing"

ours=() theirs=() ours_rss=() theirs_rss=() shown=() frame=() resident=()
for _ in $(seq "$runs"); do
  /usr/bin/time -f '%e %M' -o "$work/time" "$svg_open" "$drawing" >"$work/out" 2>/dev/null
  read -r wall rss <"$work/time"
  ours+=("$wall") ours_rss+=("$rss")
  shown+=("$(awk '/^page_shown_ms/ {print $2}' "$work/out")")
  frame+=("$(awk '/^first_frame_ms/ {print $2}' "$work/out")")
  resident+=("$(awk '/^resident_after_mb/ {print $2}' "$work/out")")
  /usr/bin/time -f '%e %M' -o "$work/time" rsvg-convert -o "$work/out.png" "$drawing" 2>/dev/null
  read -r wall rss <"$work/time"
  theirs+=("$wall") theirs_rss+=("$rss")
  rm -f "$work/out.png"
done

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
worst() { printf '%s\n' "$@" | sort -g | tail -1; }
mb() { awk -v k="$1" 'BEGIN {printf "%.0f", k / 1024}'; }
echo "drawing: $shapes shapes, $(du -k "$drawing" | cut -f1) kB; $runs runs each, taking turns; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Quillane svg_open (whole process): median $(median "${ours[@]}") s, worst $(worst "${ours[@]}") s, peak resident $(mb "$(worst "${ours_rss[@]}")") MB"
echo "  page shown: median $(median "${shown[@]}") ms, worst $(worst "${shown[@]}") ms; first sharp frame: median $(median "${frame[@]}") ms, worst $(worst "${frame[@]}") ms"
echo "  resident once the frame is drawn: median $(median "${resident[@]}") MB, worst $(worst "${resident[@]}") MB"
echo "rsvg-convert to PNG (whole process): median $(median "${theirs[@]}") s, worst $(worst "${theirs[@]}") s, peak resident $(mb "$(worst "${theirs_rss[@]}")") MB"
