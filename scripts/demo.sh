#!/usr/bin/env bash
# A real update run under Wine, as Kelvane starts it: a throwaway prefix,
# update.exe and an update.inf in C:\Kelvane, then "update.exe DoUpdate".
# Prints the exit code, the trace lines, any message box and the registry
# trees the run left.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
for preset in i686 x86_64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" >/dev/null
done
cmake -DIMAGE=build/i686/bin/update-bare.exe -P cmake/report-size.cmake

prefix=$(mktemp -d /tmp/kelvane-demo.XXXXXX)
. scripts/wine-env.sh
echo "== making a throwaway Wine prefix in $prefix (about 10 s)"
kv_wine_start "$prefix"
trap 'kv_wine_stop; rm -rf "$prefix"' EXIT

install="$prefix/drive_c/Kelvane"
mkdir -p "$install"
cp build/x86_64/bin/update.exe "$install/"
printf '[update]\r\nrelease=2.5\r\n' > "$install/update.inf"
echo "== C:\\Kelvane before the run: $(ls "$install" | tr '\n' ' ')"

out="$prefix/run.txt"
wine build/x86_64/bin/kvrun.exe 'C:\Kelvane\update.exe' DoUpdate </dev/null >"$out" 2>&1
cat "$out"
echo "== C:\\Kelvane after the run: $(ls "$install" | tr '\n' ' ')"
