#!/usr/bin/env bash
# Builds the release image twice, from two copies of the sources in two
# folders of different names and depths, and compares the two images byte
# for byte: nothing of the build folder or the time of the build may reach it.
#   reproducible.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copies=("$work/a" "$work/second-copy/of/the/sources")
for copy in "${copies[@]}"; do
  mkdir -p "$copy/src"
  (cd "$source_dir" && tar cf - CMakeLists.txt cmake src res tools tests/static tests/support tests/wine) | (cd "$copy/src" && tar xf -)
  cmake -S "$copy/src" -B "$copy/build" -DCMAKE_BUILD_TYPE=MinSizeRel \
        -DCMAKE_TOOLCHAIN_FILE="$copy/src/cmake/toolchain-i686-w64-mingw32.cmake" >"$copy/configure.log" 2>&1 \
    || { cat "$copy/configure.log"; exit 1; }
  cmake --build "$copy/build" --target update_bare -j 2 >"$copy/build.log" 2>&1 \
    || { cat "$copy/build.log"; exit 1; }
done
first="${copies[0]}/build/bin/update-bare.exe"
second="${copies[1]}/build/bin/update-bare.exe"
echo "$(stat -c %s "$first") bytes from ${copies[0]}"
echo "$(stat -c %s "$second") bytes from ${copies[1]}"
if ! cmp "$first" "$second"; then
  cmp -l "$first" "$second" | head -20
  exit 1
fi
echo "the two images are identical"
