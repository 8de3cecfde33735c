#!/usr/bin/env bash
# Measures the same job on both sides, Quillane (bench/svg_render) and librsvg: read each SVG
# file of the test suite, render it 300 px wide, encode the PNG and write it to a new file, with
# the suite's fonts on both sides.
#
#   bench/compare-rsvg.sh [suite-dir [area]]
#
# Two ways, both printed:
# - many files in one process: Quillane's svg_render against bench/rsvg_render.c, the same job
#   on librsvg's library (built here when librsvg's headers are installed); the fastest of three
#   runs each, with the time split into read, render and encode + write;
# - one process per file, the whole job as a command does it (process start-up included, nothing
#   subtracted): svg_render against rsvg-convert; each side's start-up on an empty drawing is
#   printed on its own.
# The PNG bytes written are added up on both sides.
#
# librsvg is a measuring tool here, not a dependency: scripts/install-deps.sh --compare installs
# rsvg-convert and librsvg's headers. QUILLANE_BENCH_BUILD names a Release build to use instead
# of build-bench.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
suite="${1:-${QUILLANE_SOURCE_DIR:-$here}/../shared/corpora/svg-suite}"
area="${2:-}"
if [ ! -d "$suite/tests" ]; then
  echo "No SVG test suite at $suite: nothing to compare."
  exit 0
fi
. "$here/bench/support/against-rsvg.sh"
require_rsvg

ours="$(release_program svg_render)"

if [ ! -d "$suite/tests/$area" ]; then
  echo "No area \"$area\" in the SVG test suite at $suite." >&2
  exit 2
fi
mapfile -d '' files < <(find "$suite/tests/$area" -name '*.svg' -print0 | sort -z)
count=${#files[@]}
if [ "$count" -eq 0 ]; then
  echo "No SVG files under $suite/tests/$area: nothing to compare."
  exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

theirs=""
if pkg-config --exists librsvg-2.0 cairo && cc -O2 "$here/bench/rsvg_render.c" -o "$work/rsvg_render" \
     $(pkg-config --cflags --libs librsvg-2.0 cairo) 2>/dev/null; then
  theirs="$work/rsvg_render"
fi

# librsvg finds fonts through fontconfig: the suite's fonts are added to the system's.
cat >"$work/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig><include ignore_missing="yes">/etc/fonts/fonts.conf</include><dir>$suite/fonts</dir><cachedir>$work/fc-cache</cachedir></fontconfig>
CONF
export FONTCONFIG_FILE="$work/fonts.conf"
printf '<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200"/>' >"$work/empty.svg"
rsvg-convert -w 300 -o "$work/warm.png" "$work/empty.svg" >/dev/null 2>&1 || true # fills the font cache

# Every run writes into a new folder: overwriting files costs more than writing new ones.
fresh() { mktemp -d -p "$work"; }
# One process per file.
now() { date +%s%N; }
out=$(fresh)
start=$(now)
for f in "${files[@]}"; do "$ours" --fonts "$suite/fonts" --out "$out" "$f" >/dev/null 2>&1 || true; done
ours_each=$(( ($(now) - start) / count ))
out=$(fresh)
start=$(now)
refused=()
for f in "${files[@]}"; do
  d="$(basename "$(dirname "$f")")"
  rsvg-convert -w 300 -o "$out/${d}_$(basename "${f%.svg}").png" "$f" >/dev/null 2>&1 || refused+=("$f")
done
rsvg_each=$(( ($(now) - start) / count ))
# Files librsvg refuses (or stops the process on) are left out of the one-process runs, on both
# sides.
kept=()
for f in "${files[@]}"; do
  skip=0
  for r in "${refused[@]+"${refused[@]}"}"; do [ "$r" = "$f" ] && skip=1 && break; done
  [ "$skip" -eq 1 ] || kept+=("$f")
done
# In one process: the line of the fastest run of three, each side's runs taking turns.
best_ours="" best_theirs=""
faster() { # current-best new -> the one with the smaller per_file_ms
  if [ -z "$1" ]; then echo "$2"; return; fi
  awk -v a="$1" -v b="$2" 'BEGIN {split(a, x, " "); split(b, y, " "); print (y[2] + 0 < x[2] + 0) ? b : a}'
}
for _ in 1 2 3; do
  run=$("$ours" --fonts "$suite/fonts" --out "$(fresh)" "${kept[@]}" 2>/dev/null) || true
  best_ours=$(faster "$best_ours" "$(echo "$run" | grep '^per_file_ms') $(echo "$run" | grep '^bytes')")
  if [ -n "$theirs" ]; then
    run=$("$theirs" "$(fresh)" "${kept[@]}" 2>/dev/null) || true
    best_theirs=$(faster "$best_theirs" "$(echo "$run" | grep '^per_file_ms') $(echo "$run" | grep '^bytes')")
  fi
done

# Start-up: the median of eleven runs on an empty drawing.
startup() {
  local times=() t
  for _ in $(seq 11); do
    t=$(now)
    "$@" >/dev/null 2>&1 || true
    times+=($(( $(now) - t )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 6p
}
ours_start=$(startup "$ours" --fonts "$suite/fonts" --out "$(fresh)" "$work/empty.svg")
rsvg_start=$(startup rsvg-convert -w 300 -o "$work/e.png" "$work/empty.svg")

ms() { awk -v t="$1" 'BEGIN {printf "%.2f", t / 1e6}'; }
echo "files: $count${area:+ in $area}; read + render 300 px wide + encode PNG + write"
echo "many files in one process (ms per file; bytes of all PNG files), ${#kept[@]} files that librsvg renders:"
echo "  Quillane: $best_ours"
if [ -n "$theirs" ]; then
  echo "  librsvg:  $best_theirs"
else
  echo "  librsvg:  not measured (no librsvg headers: scripts/install-deps.sh --compare)"
fi
echo "one process per file (whole job, ms per file; rsvg-convert refused ${#refused[@]}):"
echo "  Quillane svg_render: $(ms "$ours_each")   start-up on an empty drawing: $(ms "$ours_start")"
echo "  rsvg-convert:        $(ms "$rsvg_each")   start-up on an empty drawing: $(ms "$rsvg_start")"
