# Sourced, not run: the progress lines and step timings of scripts/test.sh,
# scripts/try.sh and scripts/demo.sh.
#   step TEXT / step_done   a line when a step starts, its time when it ends
#   steps_summary           the seconds each step took, from its start to the
#                           next one's (the last to now), and in all
#   tick TEXT / untick      for a step that prints nothing of its own: TEXT
#                           with the clock every 30 s while it runs
#   build PRESET [TARGET...] configures a preset and builds the targets (all
#                           without one), KV_BUILD_JOBS at a time (default:
#                           the cores), its log in $KV_STEPS_LOGS
# The clock starts when this is sourced, or at KV_STEPS_START (a script
# that another started goes on with its clock).
KV_STEPS_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
KV_STEPS_START=${KV_STEPS_START:-$(date +%s)}
KV_STEPS_LOGS=${KV_STEPS_LOGS:-/tmp}
# The load when the clock started: how far the timings carry.
KV_STEPS_LOAD=$(cut -d' ' -f1 /proc/loadavg)
step_names=() step_starts=()

clock() { local s=$(( $(date +%s) - KV_STEPS_START )); printf '%d:%02d' $((s / 60)) $((s % 60)); }
step() {
  step_at=$(date +%s)
  step_names+=("$*") step_starts+=("$step_at")
  echo "== $(clock) $*"
}
step_done() { echo "   done in $(( $(date +%s) - step_at )) s"; }
steps_summary() {
  local now i end
  now=$(date +%s)
  echo "== timings: seconds per step ($(date -u '+%Y-%m-%d %H:%M') UTC, $(nproc) cores," \
       "load average $KV_STEPS_LOAD at the start)"
  for i in "${!step_names[@]}"; do
    end=$now
    [ $((i + 1)) -lt ${#step_names[@]} ] && end=${step_starts[$((i + 1))]}
    printf '%7d  %s\n' $((end - step_starts[i])) "${step_names[i]}"
  done
  printf '%7d  %s\n' $((now - KV_STEPS_START)) "all"
}
ticker=""
tick() { ( while sleep 30 </dev/null >/dev/null 2>&1; do echo "   $(clock) $1"; done ) & ticker=$!; }
untick() { [ -z "$ticker" ] || { kill "$ticker" 2>/dev/null; wait "$ticker" 2>/dev/null || true; ticker=""; }; }

# Make's output goes to a log, of which the latest line is shown every 30 s,
# even while no new one comes; warnings and errors (its stderr) show as they
# come, and the log's end too when it fails.
build() {
  local preset=$1 log="$KV_STEPS_LOGS/build-$1.log"
  shift
  if ! (cd "$KV_STEPS_ROOT" && cmake --preset "$preset") >"$log"; then
    tail -n 20 "$log"
    echo "the $preset build could not be configured" >&2
    return 1
  fi
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  if ! (cd "$KV_STEPS_ROOT" && cmake --build --preset "$preset" -j "${KV_BUILD_JOBS:-$(nproc)}" "${targets[@]}") | tee -a "$log" | {
    last=$(date +%s) latest="(configured)"
    while :; do
      # A compile can take longer than 30 s: the wait for a line is timed.
      if IFS= read -r -t 30 line; then
        latest=$line
      elif [ $? -le 128 ]; then
        break
      fi
      if [ $(( $(date +%s) - last )) -ge 30 ]; then
        echo "   $(clock) $latest"
        last=$(date +%s)
      fi
    done
  }; then
    tail -n 20 "$log"
    echo "the $preset build failed" >&2
    return 1
  fi
}
