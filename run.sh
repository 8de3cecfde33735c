#!/usr/bin/env bash
# Builds Quillane (Release) and starts it; file arguments are opened.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"
# Cached objects are shared between checkouts in different folders.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}" CCACHE_NOHASHDIR=1
BUILD_DIR="$here/build-release"
if [ ! -x "$BUILD_DIR/app/quillane" ]; then
  echo "Building Quillane (Release) for the first time; on a 2-core machine this takes a few minutes."
fi
cmake -S "$here" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLANE_TESTS=OFF -DQUILLANE_BENCH=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)"
exec "$BUILD_DIR/app/quillane" "$@"
