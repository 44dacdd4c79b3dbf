#!/usr/bin/env bash
# A long fuzz run: every libFuzzer target side by side (the format code's
# stf and trailer, kvnupd's source parser, dump encoder and REGEDIT4 writer,
# the PE reader behind pack --strip-signature, the reader of registry
# exports behind verify, and make's project reader).
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]   (default 3600 per target, all targets)
#   KV_FUZZ_WORKERS=N: N processes a target (libFuzzer's -fork=N), so that
#   a target gets N times SECONDS of CPU.
# New inputs go to build/fuzz/corpus-*; a crash leaves build/fuzz/fuzz-*-crash-*.
# Each target's CPU time (its processes' own, as GNU time counts them) is
# printed at the end. Keep each finding's input under fuzz/corpus/ as a
# regression seed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3600}
shift || true
workers=${KV_FUZZ_WORKERS:-1}
case "$workers" in ''|*[!0-9]*|0) echo "fuzz.sh: KV_FUZZ_WORKERS=$workers: give a number of processes" >&2; exit 2 ;; esac
fork=()
[ "$workers" -eq 1 ] || fork=(-fork="$workers")
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  # Every target: each fuzz/NAME_fuzz.cpp, as fuzz/CMakeLists.txt finds them.
  for source in fuzz/*_fuzz.cpp; do
    name=${source#fuzz/}
    names+=("${name%_fuzz.cpp}")
  done
fi
bash scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
pids=()
for name in "${names[@]}"; do
  mkdir -p "build/fuzz/corpus-$name"
  /usr/bin/time -f "%U %S" -o "build/fuzz/$name.cpu" \
    build/fuzz/fuzz/${name}_fuzz -max_total_time="$seconds" -max_len=4096 "${fork[@]}" \
    -artifact_prefix="build/fuzz/fuzz-$name-" "build/fuzz/corpus-$name" "fuzz/corpus/$name" \
    >"build/fuzz/$name.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for name in "${names[@]}"; do
  # The last line of the two times: GNU time names a failing status before it.
  cpu=$(tail -n 1 "build/fuzz/$name.cpu" | awk '{ printf "%.2f", ($1 + $2) / 3600 }')
  echo "== $name: $cpu CPU-hours; $(grep -E '^Done|^#[0-9]+.*(DONE|cov:)' "build/fuzz/$name.log" | tail -1)"
done
exit $status
