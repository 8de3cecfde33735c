# Sourced by the scripts that measure Quillane against librsvg's rsvg-convert (a measuring tool,
# not a dependency: scripts/install-deps.sh --compare installs it). Expects `here` to be the
# repository's top folder.

# Stops with a message when rsvg-convert is not installed.
require_rsvg() {
  if ! command -v rsvg-convert >/dev/null; then
    echo "rsvg-convert is missing: run scripts/install-deps.sh --compare to install it."
    exit 1
  fi
}

# Builds one benchmark program in a Release build (QUILLANE_BENCH_BUILD, else build-bench) and
# prints its path.
release_program() {
  local build="${QUILLANE_BENCH_BUILD:-$here/build-bench}"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLANE_TESTS=OFF >/dev/null
  cmake --build "$build" --target "$1" >/dev/null
  echo "$build/bench/$1"
}

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
