#!/usr/bin/env bash
# Builds the readers' libFuzzer targets with clang, AddressSanitizer and UBSan (not part of the
# default CMake build), and optionally runs one.
#
#   fuzz/build.sh                 build every target into build-fuzz/
#   fuzz/build.sh run svg [secs]  build, then fuzz the SVG reader for secs seconds (default 300),
#                                 starting from fuzz/corpus/svg and the SVG suite when present
#                                 (../shared/corpora/svg-suite/tests, or $SVG_SUITE)
#
# Crashes are written to build-fuzz/crash-*; replay one with: build-fuzz/svg_reader_fuzz FILE
# clang and its sanitizer runtimes are installed with apt-get when missing (Debian 12: clang-14).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$ROOT/build-fuzz
mkdir -p "$OUT"

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing clang for fuzzing"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
fi

CXXFLAGS=(-std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
          -fno-omit-frame-pointer -I"$ROOT" $(pkg-config --cflags Qt6Core Qt6Gui) -I/usr/include/2geom-1.2.2 -I/usr/include/boost)
LIBS=($(pkg-config --libs Qt6Core Qt6Gui libzip libzstd) -lz -l2geom)

# The SVG reader's library (quillane_formats) and the libraries it links: model, geometry, text
# and pictures (core/CMakeLists.txt).
SVG_SOURCES=(core/*.cpp core/geom/*.cpp core/text/*.cpp core/picture/*.cpp
             core/file/*.cpp core/import/*.cpp core/svg/*.cpp core/sketch/*.cpp core/fig/*.cpp)

# Rebuilds a target only when a source or header changed since it was built.
build() {
  local target=$1; shift
  if [ -x "$OUT/$target" ] && [ -z "$(find core fuzz -newer "$OUT/$target" \( -name '*.cpp' -o -name '*.h' \) | head -1)" ]; then
    return
  fi
  echo "Building $target"
  clang++ "${CXXFLAGS[@]}" "$@" "${LIBS[@]}" -o "$OUT/$target"
}

build svg_reader_fuzz fuzz/svg_reader_fuzz.cpp "${SVG_SOURCES[@]}"

if [ "${1:-}" = "run" ]; then
  target=${2:-svg}
  seconds=${3:-300}
  corpus=$OUT/corpus-$target
  mkdir -p "$corpus"
  seeds=("$ROOT/fuzz/corpus/$target")
  suite=${SVG_SUITE:-$ROOT/../shared/corpora/svg-suite/tests}
  if [ "$target" = svg ] && [ -d "$suite" ]; then seeds+=("$suite"); fi
  export QT_QPA_PLATFORM=offscreen
  export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
  cd "$OUT"
  "./${target}_reader_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -dict="$ROOT/fuzz/svg.dict" "$corpus" "${seeds[@]}"
fi
