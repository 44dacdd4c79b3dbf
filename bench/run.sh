#!/usr/bin/env bash
# Benchmarks: prints two tables. Each row measures both sides in the same run
# (hyperfine, median of BENCH_RUNS runs each, at least 5) and gives the ratio
# ours / theirs (below 1.0: ours is smaller or faster). The second,
# bench/memory.py's, is kvnupd's memory and time against its input's size.
#   bash bench/run.sh            (BENCH_RUNS=7 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${BENCH_RUNS:-7}
[ "$runs" -ge 5 ] || runs=5

bash scripts/setup.sh
# In this order: the i686 build takes kvnupd from the native one, and the
# x86_64 build the i686 image.
for preset in native i686 x86_64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" >/dev/null
done
kvnupd=$PWD/build/native/tools/kvnupd/kvnupd

work=$(mktemp -d /tmp/kelvane-bench.XXXXXX)
. scripts/lib/wine-env.sh
trap 'kv_wine_stop; rm -rf "$work"' EXIT
kv_wine_start "$work/prefix"
install="$work/prefix/drive_c/Kelvane"
mkdir -p "$install"
cp build/x86_64/bin/update.exe "$install/"
# The release image, run by Wine's 32-bit side under qemu-i386.
cp build/i686/bin/update.exe "$install/update32.exe"

# Run the updater once so that the prefix's registry has the keys' parents,
# then export what each side writes with the updater's own preview.
wine 'C:\Kelvane\update.exe' DoUpdate </dev/null >/dev/null 2>&1
wine 'C:\Kelvane\update32.exe' DoUpdate </dev/null >/dev/null 2>&1
"$kvnupd" preview "$install/update.exe" --install-dir 'C:\Kelvane' >"$install/run.reg"

# 5,000 strings for the import rows.
python3 - "$work/strings.txt" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write("#@id=DE\n")
    for i in range(5000):
        f.write("STR_%05d=Zeichenkette Nummer %d mit etwas Text\n" % (i, i))
PY
"$kvnupd" stf build "$work/strings.txt" -o "$work/update.stf"
"$kvnupd" preview "$install/update.exe" --install-dir 'C:\Kelvane' --stf "$work/update.stf" >"$install/import.reg"

# 256 MiB for the tool's throughput: long values, so the file is mostly text.
python3 - "$work/big.txt" <<'PY'
import sys
line_value = "x" * 240
with open(sys.argv[1], "w") as f:
    for i in range((256 << 20) // 256):
        f.write("S%07d=%s\n" % (i, line_value))
PY
"$kvnupd" stf build "$work/big.txt" -o "$work/big.stf"
rm -f "$work/big.txt"

h() { # name, then hyperfine arguments
  local name=$1; shift
  hyperfine --style none --runs "$runs" --export-json "$work/$name.json" "$@" >/dev/null 2>&1
}
cd "$install"
h run_ours 'wine C:\\Kelvane\\update.exe DoUpdate'
h run_theirs 'wine reg import C:\\Kelvane\\run.reg'
h run_i686 'wine C:\\Kelvane\\update32.exe DoUpdate'
h import_ours --prepare "cp $work/update.stf $install/update.stf" 'wine C:\\Kelvane\\update.exe DoUpdate'
h import_theirs 'wine reg import C:\\Kelvane\\import.reg'
h dump_ours "$kvnupd stf dump $work/big.stf >/dev/null"
h dump_theirs "cksum $work/big.stf >/dev/null"
cd - >/dev/null

python3 bench/report.py "$work" "$(stat -c %s build/i686/bin/update-bare.exe)" "$(stat -c %s "$work/big.stf")" "$runs"
echo
# kvnupd's peak memory per input byte and its time at 1x and 4x the input,
# on the shapes that cost it most.
mkdir -p "$work/memory"
python3 bench/memory.py "$kvnupd" build/i686/bin/update-bare.exe "$work/memory"
