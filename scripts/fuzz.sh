#!/usr/bin/env bash
# A long fuzz run of the format code: both libFuzzer targets side by side.
#   bash scripts/fuzz.sh [SECONDS]      (default 3600 per target)
# New inputs go to build/fuzz/corpus-*; a crash leaves build/fuzz/fuzz-*-crash-*.
# Keep each finding's input under fuzz/corpus/ as a regression seed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3600}
bash scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
pids=()
for name in stf trailer; do
  build/fuzz/fuzz/${name}_fuzz -max_total_time="$seconds" -max_len=4096 \
    -artifact_prefix="build/fuzz/fuzz-$name-" "build/fuzz/corpus-$name" "fuzz/corpus/$name" \
    >"build/fuzz/$name.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for name in stf trailer; do
  echo "== $name: $(grep -E '^Done|^#[0-9]+.*DONE' "build/fuzz/$name.log" | tail -1)"
done
exit $status
