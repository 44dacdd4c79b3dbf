#!/usr/bin/env bash
# A real update run under Wine of the release image, the 32-bit
# build/i686/bin/update.exe with its shipped trailer, as Kelvane starts it:
# a throwaway prefix, update.exe and an update.inf in C:\Kelvane, then
# "update.exe DoUpdate". Wine's 32-bit side runs it under qemu-i386 (see
# scripts/wine32-setup.sh). Prints the exit code, the trace lines, any
# message box and the registry trees the run left.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
# native first: the i686 build appends the shipped trailer with its kvnupd;
# the x86_64 build provides kvrun, the harness that watches the run.
for preset in native i686 x86_64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" >/dev/null
done
cmake -DIMAGE=build/i686/bin/update-bare.exe -P cmake/report-size.cmake

prefix=$(mktemp -d /tmp/kelvane-demo.XXXXXX)
. scripts/wine-env.sh
echo "== making a throwaway Wine prefix in $prefix"
trap 'kv_wine_stop; rm -rf "$prefix"' EXIT
kv_wine_start "$prefix"

image=build/i686/bin/update.exe
install="$prefix/drive_c/Kelvane"
mkdir -p "$install"
cp "$image" "$install/"
printf '[update]\r\nrelease=2.5\r\n' > "$install/update.inf"
echo "== running the release image $image (32-bit, i686) under Wine's 32-bit side"
echo "== C:\\Kelvane before the run: $(ls "$install" | tr '\n' ' ')"

out="$prefix/run.txt"
wine build/x86_64/bin/kvrun.exe 'C:\Kelvane\update.exe' DoUpdate </dev/null >"$out" 2>&1
cat "$out"
echo "== C:\\Kelvane after the run: $(ls "$install" | tr '\n' ' ')"
