#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them all, or the ones named: ./bench.sh bench_page_edit
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"
# Cached objects are shared between checkouts in different folders.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}" CCACHE_NOHASHDIR=1
BUILD_DIR="$here/build-bench"
cmake -S "$here" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLANE_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for b in "$BUILD_DIR"/bench/bench_*; do [ -x "$b" ] && names+=("$(basename "$b")"); done
fi
for n in "${names[@]}"; do
  echo "== $n"
  "$BUILD_DIR/bench/$n"
done
