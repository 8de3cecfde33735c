#!/usr/bin/env bash
# Builds the libFuzzer targets of the Sketch and Figma readers with clang, AddressSanitizer and
# UBSan, outside the default build. Usage:
#   fuzz/build-readers.sh                  # builds into build-fuzz/
#   export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp   # fontconfig keeps memory until exit
#   build-fuzz/sketch_reader_fuzz -max_total_time=300 -rss_limit_mb=4096 build-fuzz/corpus-sketch
#   build-fuzz/fig_reader_fuzz -max_total_time=300 -rss_limit_mb=4096 build-fuzz/corpus-fig
# Seed corpora are made from ../shared/corpora (or $QUILLANE_CORPORA) when it is there.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --fuzz

OUT=${FUZZ_BUILD_DIR:-build-fuzz}
mkdir -p "$OUT/obj"
FLAGS=(-std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -I.)
read -r -a QT_FLAGS <<<"$(pkg-config --cflags Qt6Gui Qt6Core)"
read -r -a LIBS <<<"$(pkg-config --libs Qt6Gui Qt6Core libzip libzstd zlib) -l2geom"
GEOM_FLAGS=(-I/usr/include/2geom-1.2.2 -I/usr/include/boost)

objects=()
# The readers' library (quillane_formats) and the libraries it links (core/CMakeLists.txt).
for src in core/*.cpp core/geom/*.cpp core/text/*.cpp core/picture/*.cpp \
           core/file/*.cpp core/import/*.cpp core/svg/*.cpp core/sketch/*.cpp core/fig/*.cpp; do
  obj="$OUT/obj/$(echo "$src" | tr '/' '_').o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ]; then
    echo "compiling $src"
    clang++ "${FLAGS[@]}" "${QT_FLAGS[@]}" "${GEOM_FLAGS[@]}" -c "$src" -o "$obj"
  fi
  objects+=("$obj")
done

for target in sketch_reader_fuzz fig_reader_fuzz; do
  echo "linking $target"
  clang++ "${FLAGS[@]}" "${QT_FLAGS[@]}" -fsanitize=fuzzer "fuzz/$target.cpp" "${objects[@]}" "${LIBS[@]}" -o "$OUT/$target"
done

# Seeds: the corpus documents, zipped for Sketch.
CORPORA=${QUILLANE_CORPORA:-../shared/corpora}
if [ -d "$CORPORA/fig" ] && [ ! -d "$OUT/corpus-fig" ]; then
  mkdir -p "$OUT/corpus-fig"
  cp "$CORPORA"/fig/*.fig "$OUT/corpus-fig/"
  # The same files with their chunks unpacked, in the fuzz target's "RAWK" form.
  for fig in "$CORPORA"/fig/*.fig; do
    python3 - "$fig" "$OUT/corpus-fig/$(basename "$fig" .fig).rawk" <<'PY'
import struct, subprocess, sys, zipfile, zlib
canvas = zipfile.ZipFile(sys.argv[1]).read('canvas.fig')
at, out = 12, b'RAWK'
for _ in range(2):
    n = struct.unpack_from('<I', canvas, at)[0]
    chunk = canvas[at + 4:at + 4 + n]
    at += 4 + n
    if chunk[:4] == b'\x28\xb5\x2f\xfd':
        data = subprocess.run(['zstd', '-d', '-c'], input=chunk, capture_output=True, check=True).stdout
    else:
        data = zlib.decompress(chunk, -15)
    out += struct.pack('<I', len(data)) + data
open(sys.argv[2], 'wb').write(out)
PY
  done
fi
if [ -d "$CORPORA/sketch/files" ] && [ ! -d "$OUT/corpus-sketch" ]; then
  mkdir -p "$OUT/corpus-sketch"
  for dir in "$CORPORA"/sketch/files/*/*/; do
    name=$(echo "$dir" | tr '/' '_')
    (cd "$dir" && python3 -c "
import sys, zipfile, os
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for root, _, files in os.walk('.'):
        for f in files:
            z.write(os.path.join(root, f))
" "$OLDPWD/$OUT/corpus-sketch/$name.sketch")
  done
  # Page JSON on its own, which the target wraps into a sound archive.
  for page in "$CORPORA"/sketch/files/123/*/pages/*.json; do
    cp "$page" "$OUT/corpus-sketch/$(basename "$(dirname "$(dirname "$page")")").json"
  done
fi
echo "built $OUT/sketch_reader_fuzz and $OUT/fig_reader_fuzz"
