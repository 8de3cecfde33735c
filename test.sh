#!/usr/bin/env bash
# Builds Quillane in Debug with AddressSanitizer and UBSan and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
# Cached objects are shared between checkouts in different folders (CI clones afresh).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1

# --tsan: the core and store tests under ThreadSanitizer instead, in their own build folder
# (ThreadSanitizer cannot be combined with AddressSanitizer).
if [[ "${1:-}" == "--tsan" ]]; then
  shift
  TSAN_DIR=${QUILLANE_TSAN_BUILD_DIR:-build-tsan}
  TSAN_TESTS=${QUILLANE_TSAN_TESTS:-"quillane_document_tests quillane_formats_tests quillane_render_tests quillane_ops_tests quillane_commands_tests quillane_drawing_tests quillane_store_tests"}
  cmake -S . -B "$TSAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLANE_SANITIZE=OFF -DQUILLANE_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
  # shellcheck disable=SC2086
  cmake --build "$TSAN_DIR" -j "${JOBS:-$(nproc)}" --target $TSAN_TESTS
  export QT_QPA_PLATFORM=offscreen
  # Accesses made inside Qt's own code are not checked (Qt is not instrumented); the tests that
  # start helper processes fork after threads exist.
  export TSAN_OPTIONS=${TSAN_OPTIONS:-ignore_noninstrumented_modules=1:die_after_fork=0:second_deadlock_stack=1}
  status=0
  for t in $TSAN_TESTS; do
    binary=$(find "$TSAN_DIR/tests" -type f -name "$t" -perm -u+x | head -n 1)
    echo "== $t"
    "$binary" "$@" || status=1
  done
  exit $status
fi

BUILD_DIR=${QUILLANE_TEST_BUILD_DIR:-build-debug}
JOBS=${JOBS:-$(nproc)}
# Benchmarks are built where they run (./bench.sh, Release), not under the sanitizers.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLANE_SANITIZE=ON -DQUILLANE_UNITY=ON \
  -DQUILLANE_WERROR=ON -DQUILLANE_BENCH=OFF
cmake --build "$BUILD_DIR" -j "$JOBS"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$BUILD_DIR"
ctest --output-on-failure -j "$JOBS" "$@"
