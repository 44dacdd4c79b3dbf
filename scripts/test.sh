#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test:
# native unit tests (plainly and under ASan and UBSan), a short fuzz run of
# the format code, the static checks of the i686 release image, and the Wine
# tests of the x86_64 image (real registry, files and windows on Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)

bash scripts/setup.sh

jobs=$(nproc)
# native first: the cross builds append the shipped trailer with its kvnupd.
presets=(native sanitize fuzz i686 x86_64)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
cmake -DIMAGE=build/i686/bin/update-bare.exe -P cmake/report-size.cmake

. scripts/wine-env.sh
kv_wine_start "$PWD/build/wine"
trap kv_wine_stop EXIT

status=0
for preset in "${presets[@]}"; do
  echo "== tests: $preset"
  ctest --preset "$preset" || status=1
done
echo "== all tests took $(( $(date +%s) - start )) s"
exit $status
