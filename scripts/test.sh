#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test:
# native unit tests (plainly and under ASan and UBSan), a short fuzz run of
# the format code, the static checks of the i686 release image, and the Wine
# tests: in-process tests in the x86_64 test program, and every whole update
# run against both images, the x86_64 build under Wine and the i686 release
# image under Wine's 32-bit side (qemu-i386; scripts/wine32-setup.sh).
#
#   bash scripts/test.sh        KV_WINE_SLOTS=N: the Wine tests N at a time
#                               (default 2), each slot a prefix of its own
#
# Nothing here can wait for good: every test has a CTest timeout, no Wine
# process holds a test's output pipe, and each preset's whole run has a
# limit of its own. Any failed step ends the command non-zero, named; the
# last lines are the seconds each step took and the count of tests.
set -euo pipefail
cd "$(dirname "$0")/.."
logs=$(mktemp -d /tmp/kelvane-test.XXXXXX)
KV_STEPS_LOGS=$logs
. scripts/lib/steps.sh
trap 'steps_summary; rm -rf "$logs"' EXIT

step "system packages"
bash scripts/setup.sh
step "the 32-bit Wine"
bash scripts/wine32-setup.sh --check

# native first: the cross builds append the shipped trailer with its kvnupd;
# i686 before x86_64, whose tests run the i686 image. No build builds
# another: each takes the others' files from their folders.
presets=(native sanitize fuzz i686 x86_64)
for preset in "${presets[@]}"; do
  step "build: $preset"
  build "$preset"
done
cmake -DIMAGE=build/i686/bin/update-bare.exe -P cmake/report-size.cmake

step "Wine environment"
. scripts/lib/wine-env.sh
# The Wine tests run in slots, each a session of its own: a prefix (its
# registry and files), a wineserver and an Xvfb display. Slot 1's prefix is
# build/wine, made once; the others are copies of it made afresh.
slots=${KV_WINE_SLOTS:-2}
# The test prefix is the project's own: one made by the system's wine64
# alone (before the 32-bit Wine came) lacks the 32-bit system folder.
if [ -f build/wine/system.reg ] && [ ! -f build/wine/drive_c/windows/syswow64/kernel32.dll ]; then
  rm -rf build/wine
fi
if [ ! -f build/wine/system.reg ]; then
  (kv_wine_start "$PWD/build/wine" && kv_wine_stop)
fi
for slot in $(seq 2 "$slots"); do
  rm -rf "build/wine-$slot"
  cp -a build/wine "build/wine-$slot"
done
trap 'kv_wine_stop; steps_summary; rm -rf "$logs"' EXIT
kv_wine_start "$PWD/build/wine"

# Seconds a preset's whole test run may take before it counts as hung.
declare -A limit=([native]=600 [sanitize]=600 [fuzz]=600 [i686]=900 [x86_64]=2400)
status=0 passed=0 failed=0

# CTEST ARGS... for one preset (or one slot of it): its output to LOG and
# to stdout with PREFIX before each line; sets code.
run_ctest() {
  local preset=$1 log=$2 prefix=$3
  shift 3
  set +e
  timeout --kill-after=30 "${limit[$preset]}" ctest --preset "$preset" "$@" </dev/null 2>&1 \
    | tee "$log" | sed -u "s/^/$prefix/"
  code=${PIPESTATUS[0]}
  set -e
  if [ "$code" = 124 ] || [ "$code" = 137 ]; then
    echo "FAILED: the tests of preset $preset did not end within ${limit[$preset]} s" >&2
  fi
}

# Adds what a ctest log says to the counts; a log without its summary line
# counts as a failure.
count() {
  local summary n_failed n_total
  summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -n 1 || true)
  if [ -z "$summary" ]; then
    echo "FAILED: no test result in $2" >&2
    status=1
    return
  fi
  n_failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")
  n_total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")
  passed=$((passed + n_total - n_failed))
  failed=$((failed + n_failed))
}

for preset in "${presets[@]}"; do
  step "tests: $preset"
  # A test without its own timeout would wait as long as it hangs. Listing
  # the tests also runs the test programs' discovery, once, before any slot.
  if ! timeout 300 ctest --preset "$preset" --show-only=json-v1 </dev/null >"$logs/$preset.json" 2>"$logs/$preset.err" \
     || ! /usr/bin/python3 scripts/lib/check-timeouts.py "$preset" "$logs/$preset.json"; then
    echo "FAILED: the tests of preset $preset could not be listed with their timeouts" >&2
    cat "$logs/$preset.err" >&2
    status=1
    continue
  fi
  if [ "$preset" != x86_64 ]; then
    # Side by side (the fuzz targets take a fraction of the time so).
    run_ctest "$preset" "$logs/$preset.log" "" -j "$(nproc)"
    [ "$code" = 0 ] || status=1
    count "$logs/$preset.log" "preset $preset"
    continue
  fi
  # The Wine tests: one at a time in each slot (a slot has one registry),
  # the slots side by side, slot K taking every test whose number is K
  # modulo the slots. Slot 1 runs in this shell's session; each other slot
  # starts its own, one after the other, so that each finds a free display.
  pids=()
  for slot in $(seq 2 "$slots"); do
    (
      unset DISPLAY
      kv_wine_start "$PWD/build/wine-$slot" >"$logs/slot-$slot.start" 2>&1 || { cat "$logs/slot-$slot.start" >&2; exit 1; }
      touch "$logs/slot-$slot.ready"
      run_ctest x86_64 "$logs/x86_64-$slot.log" "[slot $slot] " -I "$slot,,$slots"
      kv_wine_stop
      exit "$code"
    ) &
    pids+=($!)
    while [ ! -e "$logs/slot-$slot.ready" ] && kill -0 "$!" 2>/dev/null; do sleep 0.2; done
  done
  run_ctest x86_64 "$logs/x86_64-1.log" "$([ "$slots" -gt 1 ] && echo '[slot 1] ')" -I "1,,$slots"
  [ "$code" = 0 ] || status=1
  for pid in "${pids[@]}"; do
    wait "$pid" || status=1
  done
  for slot in $(seq 1 "$slots"); do
    count "$logs/x86_64-$slot.log" "the Wine tests' slot $slot"
  done
done
echo "tests: $passed passed, $failed failed"
exit $status
