#!/usr/bin/env bash
# A long fuzz run: every libFuzzer target side by side (the format code's
# stf and trailer, kvnupd's source parser, dump encoder and REGEDIT4 writer,
# the PE reader behind pack --strip-signature, the reader of registry
# exports behind verify, and make's project reader).
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]   (default 3600 per target, all targets)
# New inputs go to build/fuzz/corpus-*; a crash leaves build/fuzz/fuzz-*-crash-*.
# Keep each finding's input under fuzz/corpus/ as a regression seed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3600}
shift || true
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
  build/fuzz/fuzz/${name}_fuzz -max_total_time="$seconds" -max_len=4096 \
    -artifact_prefix="build/fuzz/fuzz-$name-" "build/fuzz/corpus-$name" "fuzz/corpus/$name" \
    >"build/fuzz/$name.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for name in "${names[@]}"; do
  echo "== $name: $(grep -E '^Done|^#[0-9]+.*DONE' "build/fuzz/$name.log" | tail -1)"
done
exit $status
