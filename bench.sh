#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them all, or the ones named: ./bench.sh bench_page_edit
# Each Google Benchmark program also writes its results as JSON to build-bench/results/NAME.json,
# which bench/tables.py turns into the tables of bench/README.md.
#   ./bench.sh --build-only   builds them and runs nothing (CI does this with QUILLANE_WERROR=ON,
#                             so the Release build and the benchmarks stay warning-free and building)
set -euo pipefail
build_only=0
if [ "${1:-}" = "--build-only" ]; then
  build_only=1
  shift
fi
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"
# Cached objects are shared between checkouts in different folders.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}" CCACHE_NOHASHDIR=1
BUILD_DIR="$here/build-bench"
cmake -S "$here" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLANE_TESTS=OFF \
  -DQUILLANE_WERROR="${QUILLANE_WERROR:-OFF}" -DQUILLANE_UNITY="${QUILLANE_UNITY:-OFF}" >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)"
if [ "$build_only" = 1 ]; then
  exit 0
fi
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for b in "$BUILD_DIR"/bench/bench_*; do [ -x "$b" ] && names+=("$(basename "$b")"); done
fi
mkdir -p "$BUILD_DIR/results"
for n in "${names[@]}"; do
  echo "== $n"
  if [[ "$n" == bench_* ]]; then
    "$BUILD_DIR/bench/$n" --benchmark_out="$BUILD_DIR/results/$n.json" --benchmark_out_format=json
  else
    "$BUILD_DIR/bench/$n"
  fi
done
echo "Tables from these results: bench/tables.py $BUILD_DIR/results/*.json"
