#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test:
# native unit tests (plainly and under ASan and UBSan), a short fuzz run of
# the format code, the static checks of the i686 release image, and the Wine
# tests: in-process tests in the x86_64 test program, and every whole update
# run against both images, the x86_64 build under Wine and the i686 release
# image under Wine's 32-bit side (qemu-i386; scripts/wine32-setup.sh).
#
#   bash scripts/test.sh        KV_WINE_SLOTS=N: the Wine tests N at a time
#                               (default 3), each slot a session of its own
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
bash scripts/wine32-setup.sh

# Four compiles more than the cores: on a machine shared with other work
# the cores are shared out per process, and the build takes its share
# back; on an idle one the extra compiles wait their turn and cost nothing
# (docs/testing.md has the timings of both).
export KV_BUILD_JOBS=$(( $(nproc) + 4 ))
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
# registry and files), a wineserver and an Xvfb display (docs/testing.md
# tells which tests take one, and why). Slot 1 is this shell's session on
# build/wine, made once; the other slots' prefixes are copies of it, made
# afresh, and their sessions run in the background until the end.
slots=${KV_WINE_SLOTS:-3}
# The test prefix is the project's own: one made by the system's wine64
# alone (before the 32-bit Wine came) lacks the 32-bit system folder.
if [ -f build/wine/system.reg ] && [ ! -f build/wine/drive_c/windows/syswow64/kernel32.dll ]; then
  rm -rf build/wine
fi
if [ ! -f build/wine/system.reg ]; then
  (kv_wine_start "$PWD/build/wine" && kv_wine_stop)
fi
export KV_WINE_SLOTS_DIR="$logs/slots"
mkdir -p "$KV_WINE_SLOTS_DIR"
slot_pids=()
stop_slots() {
  touch "$KV_WINE_SLOTS_DIR/stop"
  local pid
  for pid in "${slot_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  slot_pids=()
}
trap 'stop_slots; kv_wine_stop; steps_summary; rm -rf "$logs"' EXIT
# Copied while no Wine runs on it: a session may be saving its registry or
# bringing the prefix up to date with a new Wine.
for slot in $(seq 2 "$slots"); do
  rm -rf "build/wine-$slot"
  cp -a build/wine "build/wine-$slot"
done
save_slot() { printf 'export WINEPREFIX=%q DISPLAY=%q\n' "$WINEPREFIX" "$DISPLAY" >"$KV_WINE_SLOTS_DIR/$1.env"; }
kv_wine_start "$PWD/build/wine"
save_slot 1
for slot in $(seq 2 "$slots"); do
  (
    unset DISPLAY
    kv_wine_start "$PWD/build/wine-$slot" || exit 1
    save_slot "$slot"
    while [ ! -e "$KV_WINE_SLOTS_DIR/stop" ]; do sleep 1; done
    kv_wine_stop
  ) </dev/null >"$logs/slot-$slot.log" 2>&1 &
  slot_pids+=($!)
done
for slot in $(seq 2 "$slots"); do
  while [ ! -s "$KV_WINE_SLOTS_DIR/$slot.env" ]; do
    if ! kill -0 "${slot_pids[$((slot - 2))]}" 2>/dev/null; then
      cat "$logs/slot-$slot.log" >&2
      echo "FAILED: the Wine session of slot $slot did not start" >&2
      exit 1
    fi
    sleep 0.2
  done
done
# CTest's view of the slots: a resource "wine" with one place in each.
{
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"wine": ['
  for slot in $(seq 1 "$slots"); do
    printf '%s{"id": "%d", "slots": 1}' "$([ "$slot" = 1 ] || echo ', ')" "$slot"
  done
  printf ']}]}\n'
} >"$logs/slots.json"

# Seconds a preset's whole test run may take before it counts as hung.
declare -A limit=([native]=600 [sanitize]=600 [fuzz]=600 [i686]=900 [x86_64]=2400)
status=0 passed=0 failed=0
for preset in "${presets[@]}"; do
  step "tests: $preset"
  # A test without its own timeout would wait as long as it hangs.
  if ! timeout 300 ctest --preset "$preset" --show-only=json-v1 </dev/null >"$logs/$preset.json" 2>"$logs/$preset.err" \
     || ! /usr/bin/python3 scripts/lib/check-timeouts.py "$preset" "$logs/$preset.json"; then
    echo "FAILED: the tests of preset $preset could not be listed with their timeouts" >&2
    cat "$logs/$preset.err" >&2
    status=1
    continue
  fi
  # Side by side: the fuzz targets take a fraction of the time so, and the
  # Wine tests one in each slot, which CTest hands out as each ends.
  args=(-j "$(nproc)")
  [ "$preset" != x86_64 ] || args=(-j "$slots" --resource-spec-file "$logs/slots.json")
  set +e
  timeout --kill-after=30 "${limit[$preset]}" ctest --preset "$preset" "${args[@]}" </dev/null 2>&1 | tee "$logs/$preset.log"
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
echo "tests: $passed passed, $failed failed"
exit $status
