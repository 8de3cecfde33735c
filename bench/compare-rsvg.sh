#!/usr/bin/env bash
# Times our SVG import and render against rsvg-convert on the files of the SVG test suite, at the
# suite's reference size (300 px wide), and prints the ratio.
#
#   bench/compare-rsvg.sh [suite-dir [area]]
#
# An area (shapes, structure, painting, …) limits the run to that folder of the suite: with its
# process start-up, rsvg-convert takes minutes over the whole suite.
#
# rsvg-convert (Debian librsvg2-bin) is a developer's measuring tool, not a build dependency:
# when it is missing, this script installs it through apt and says so.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
suite="${1:-${QUILLANE_SOURCE_DIR:-$here}/../shared/corpora/svg-suite}"
area="${2:-}"
if [ ! -d "$suite/tests" ]; then
  echo "No SVG test suite at $suite: nothing to compare."
  exit 0
fi

if ! command -v rsvg-convert >/dev/null; then
  echo "rsvg-convert is missing: installing librsvg2-bin through apt (for this comparison only)."
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get install -y librsvg2-bin >/dev/null
fi

build="$here/build-bench"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLANE_TESTS=OFF >/dev/null
cmake --build "$build" --target svg_conformance -j "$(nproc)" >/dev/null
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

mapfile -d '' files < <(find "$suite/tests/$area" -name '*.svg' -print0 | sort -z)
count=${#files[@]}
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

# Ours: import and render, timed per file inside one process (the comparison leaves out the
# pixel compare the conformance run also does).
only=()
[ -z "$area" ] || only=(--only "$area/")
ours=$("$build/bench/svg_conformance" "$suite" "${only[@]}" 2>/dev/null | awk '/^overall/ {print $(NF-1)}')

# rsvg-convert starts a process per file: its start-up, measured on an empty drawing, is taken out.
printf '<svg xmlns="http://www.w3.org/2000/svg" width="300" height="300"/>' >"$out/empty.svg"
now() { date +%s%N; }
start=$(now)
for _ in $(seq 20); do rsvg-convert -w 300 -o "$out/empty.png" "$out/empty.svg"; done
startup=$(( ($(now) - start) / 20 ))
start=$(now)
failed=0
for f in "${files[@]}"; do
  rsvg-convert -w 300 -o "$out/x.png" "$f" 2>/dev/null || failed=$((failed + 1))
done
total=$(( $(now) - start ))
theirs=$(awk -v t="$total" -v n="$count" -v s="$startup" 'BEGIN {printf "%.2f", (t / n - s) / 1e6}')

echo "files:                       $count${area:+ in $area} (rsvg-convert refused $failed)"
echo "rsvg-convert start-up:       $(awk -v s="$startup" 'BEGIN {printf "%.2f", s / 1e6}') ms (taken out)"
echo "rsvg-convert per file:       $theirs ms"
echo "Quillane import+render:      $ours ms"
awk -v a="$ours" -v b="$theirs" 'BEGIN {if (b > 0) printf "ratio (Quillane / rsvg):     %.2f\n", a / b}'
