#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test:
# native unit tests (plainly and under ASan and UBSan), a short fuzz run of
# the format code, the static checks of the i686 release image, and the Wine
# tests: in-process tests in the x86_64 test program, and every whole update
# run against both images, the x86_64 build under Wine and the i686 release
# image under Wine's 32-bit side (qemu-i386; scripts/wine32-setup.sh).
#
# Nothing here can wait for good: every test has a CTest timeout, no Wine
# process holds a test's output pipe, and each preset's whole run has a
# limit of its own. Any failed step ends the command non-zero, named.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
load=$(cut -d' ' -f1 /proc/loadavg)
# Each step's name and start, for the timing summary at the end.
step_names=() step_starts=()
step() {
  step_names+=("$*") step_starts+=("$(date +%s)")
  echo "== $(( step_starts[-1] - start )) s: $*"
}
# How long each step took, printed however the command ends: the numbers
# docs/testing.md reads, from this machine and this run.
timing_summary() {
  local now i end
  now=$(date +%s)
  echo "== timings: seconds per step ($(date -u '+%Y-%m-%d %H:%M') UTC, $(nproc) cores, load average $load at the start)"
  for i in "${!step_names[@]}"; do
    end=$now
    [ $((i + 1)) -lt ${#step_names[@]} ] && end=${step_starts[$((i + 1))]}
    printf '%7d  %s\n' $((end - step_starts[i])) "${step_names[i]}"
  done
  printf '%7d  %s\n' $((now - start)) "all"
}
trap timing_summary EXIT

step "system packages"
bash scripts/setup.sh
step "the 32-bit Wine"
bash scripts/wine32-setup.sh

jobs=$(nproc)
# native first: the cross builds append the shipped trailer with its kvnupd;
# i686 before x86_64, whose tests run the i686 image. No build builds
# another: each takes the others' files from their folders.
presets=(native sanitize fuzz i686 x86_64)
for preset in "${presets[@]}"; do
  step "build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
cmake -DIMAGE=build/i686/bin/update-bare.exe -P cmake/report-size.cmake

step "Wine environment"
# The test prefix is the project's own: one made by the system's wine64
# alone (before the 32-bit Wine came) lacks the 32-bit system folder.
if [ -f build/wine/system.reg ] && [ ! -f build/wine/drive_c/windows/syswow64/kernel32.dll ]; then
  rm -rf build/wine
fi
. scripts/wine-env.sh
trap 'kv_wine_stop; timing_summary' EXIT
kv_wine_start "$PWD/build/wine"

# Seconds a preset's whole test run may take before it counts as hung.
declare -A limit=([native]=600 [sanitize]=600 [fuzz]=600 [i686]=900 [x86_64]=2400)
logs=$(mktemp -d /tmp/kelvane-test.XXXXXX)
status=0 passed=0 failed=0
for preset in "${presets[@]}"; do
  step "tests: $preset"
  # A test without its own timeout would wait as long as it hangs.
  if ! timeout 300 ctest --preset "$preset" --show-only=json-v1 </dev/null >"$logs/$preset.json" 2>"$logs/$preset.err" \
     || ! /usr/bin/python3 scripts/check-timeouts.py "$preset" "$logs/$preset.json"; then
    echo "FAILED: the tests of preset $preset could not be listed with their timeouts" >&2
    cat "$logs/$preset.err" >&2
    status=1
    continue
  fi
  # The Wine tests share one registry and run one at a time; the others run
  # side by side (the two fuzz targets take half the time so).
  parallel=$jobs
  [ "$preset" = x86_64 ] && parallel=1
  set +e
  timeout --kill-after=30 "${limit[$preset]}" ctest --preset "$preset" -j "$parallel" </dev/null 2>&1 | tee "$logs/$preset.log"
  code=${PIPESTATUS[0]}
  set -e
  if [ "$code" = 124 ] || [ "$code" = 137 ]; then
    echo "FAILED: the tests of preset $preset did not end within ${limit[$preset]} s" >&2
  fi
  [ "$code" = 0 ] || status=1
  summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$logs/$preset.log" | tail -n 1 || true)
  if [ -z "$summary" ]; then
    echo "FAILED: no test result from preset $preset" >&2
    status=1
    continue
  fi
  n_failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")
  n_total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")
  passed=$((passed + n_total - n_failed))
  failed=$((failed + n_failed))
done
rm -rf "$logs"
echo "tests: $passed passed, $failed failed"
exit $status
