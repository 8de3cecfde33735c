#!/usr/bin/env bash
# Builds the readers' libFuzzer targets (the QUILLANE_FUZZ build, with clang) and optionally
# fuzzes one of them.
#
#   fuzz/build.sh                          build svg_reader_fuzz, sketch_reader_fuzz and
#                                          fig_reader_fuzz into build-fuzz/fuzz/
#   fuzz/build.sh run svg|sketch|fig [secs] build, then fuzz that reader for secs seconds
#                                          (default 300) from fuzz/corpus/<reader> and the shared
#                                          corpora beside the checkout when they are there
#
# New inputs go to build-fuzz/corpus-<reader>, crashes to build-fuzz/crash-*. Replay a file or a
# folder with: build-fuzz/fuzz/svg_reader_fuzz FILE... (or any build's replay program of the
# same name). A crash worth keeping goes into fuzz/corpus/<reader>/, which CI replays.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=${FUZZ_BUILD_DIR:-build-fuzz}
./scripts/install-deps.sh --fuzz
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
CXX=clang++ cmake -S . -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLANE_FUZZ=ON -DQUILLANE_TESTS=OFF -DQUILLANE_BENCH=OFF
cmake --build "$OUT" -j "${JOBS:-$(nproc)}" --target quillane_fuzzers

if [ "${1:-}" = "run" ]; then
  reader=${2:-svg}
  seconds=${3:-300}
  seeds=("$ROOT/fuzz/corpus/$reader")
  shared=$ROOT/../shared/corpora
  case $reader in
    svg) [ -d "$shared/svg-suite/tests" ] && seeds+=("$shared/svg-suite/tests") ;;
    sketch) [ -d "$shared/sketch/files" ] && seeds+=("$shared/sketch/files") ;;
    fig) [ -d "$shared/fig" ] && seeds+=("$shared/fig") ;;
    *) echo "unknown reader: $reader (svg, sketch or fig)" >&2; exit 2 ;;
  esac
  options=()
  if [ "$reader" = svg ]; then options+=(-dict="$ROOT/fuzz/svg.dict"); fi
  mkdir -p "$OUT/corpus-$reader"
  export QT_QPA_PLATFORM=offscreen
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$ROOT/tests/lsan.supp:print_suppressions=0}
  cd "$OUT"
  "./fuzz/${reader}_reader_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=1024 \
    "${options[@]}" "corpus-$reader" "${seeds[@]}"
fi
