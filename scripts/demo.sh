#!/usr/bin/env bash
# A real update run under Wine of the release image, the 32-bit
# build/i686/bin/update.exe with its shipped trailer, as Kelvane starts it:
# a throwaway prefix, update.exe, an update.inf and an update.stf (built by
# kvnupd from examples/german.txt) in C:\Kelvane, then "update.exe DoUpdate".
# Wine's 32-bit side runs it under qemu-i386 (see scripts/wine32-setup.sh).
# Prints the exit code, the trace lines, any message box and the registry
# trees the run left, then a one-line verdict.
#
# Every step prints a line when it starts and its time when it ends; a build
# shows a line of its progress at least every 30 s.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$(date +%s)
clock() { local s=$(( $(date +%s) - start )); printf '%d:%02d' $((s / 60)) $((s % 60)); }
step() { step_at=$(date +%s); echo "== $(clock) $*"; }
step_done() { echo "   done in $(( $(date +%s) - step_at )) s"; }
# For a step that prints nothing of its own: a line every 30 s while it runs.
ticker=""
tick() { ( while sleep 30 </dev/null >/dev/null 2>&1; do echo "   $(clock) $1"; done ) & ticker=$!; }
untick() { [ -z "$ticker" ] || { kill "$ticker" 2>/dev/null; wait "$ticker" 2>/dev/null || true; ticker=""; }; }

demo=$(mktemp -d /tmp/kelvane-demo.XXXXXX)
trap 'untick; rm -rf "$demo"' EXIT

# Configures a preset and builds the given targets. Make's output goes to a
# log, of which the latest line is shown every 30 s, even while no new one
# comes; warnings and errors (its stderr) show as they come, and the log's
# end too when it fails.
build() {
  local preset=$1 log="$demo/build-$1.log"
  shift
  if ! cmake --preset "$preset" >"$log"; then
    tail -n 20 "$log"
    return 1
  fi
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  if ! cmake --build --preset "$preset" -j "$(nproc)" "${targets[@]}" | tee -a "$log" | {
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
    echo "demo: the $preset build failed" >&2
    return 1
  fi
}

step "system packages (scripts/setup.sh)"
bash scripts/setup.sh
step_done

# native first: the i686 build appends the shipped trailer with its kvnupd.
step "building kvnupd (native)"
build native kvnupd
step_done
step "building the release image update.exe (i686)"
build i686 shipped_update
cmake -DIMAGE=build/i686/bin/update-bare.exe -P cmake/report-size.cmake
step_done
step "building kvrun, the harness that watches the run (x86_64, a test build)"
build x86_64 kvrun
step_done

prefix="$demo/prefix"
step "starting the 32-bit Wine with a throwaway prefix in $prefix"
. scripts/wine-env.sh
trap 'untick; kv_wine_stop; rm -rf "$demo"' EXIT
tick "... still starting Wine (a new prefix takes a minute or more)"
kv_wine_start "$prefix"
untick
step_done

install="$prefix/drive_c/Kelvane"
mkdir -p "$install"
cp build/i686/bin/update.exe "$install/"
printf '[update]\r\nrelease=2.5\r\n' > "$install/update.inf"
step "building update.stf: kvnupd stf build examples/german.txt -o update.stf"
build/native/tools/kvnupd/kvnupd stf build examples/german.txt -o "$install/update.stf"
step_done

step "running the release image build/i686/bin/update.exe (32-bit, i686) under Wine's 32-bit side"
echo "== C:\\Kelvane before the run: $(ls "$install" | tr '\n' ' ')"
echo "== kvrun starts it as Kelvane does and watches it as a debugger: the exit code, the trace"
echo "   lines (what update.exe writes with OutputDebugString, what Kelvane's developers see in"
echo "   a debugger; a run that goes well writes none), the message boxes (answered with OK)"
echo "   and the registry trees an update writes"
out="$demo/run.txt"
wine build/x86_64/bin/kvrun.exe 'C:\Kelvane\update.exe' DoUpdate </dev/null >"$demo/run-raw.txt" 2>&1 || true
# A Windows program's lines end in CR LF, and the registry's texts are in
# the prefix's ANSI code page, 1252.
tr -d '\r' <"$demo/run-raw.txt" | iconv -c -f CP1252 -t UTF-8 >"$out"
cat "$out"
echo "== C:\\Kelvane after the run: $(ls "$install" | tr '\n' ' ')"
step_done

# The verdict, from what kvrun saw and what the folder holds now.
code=$(sed -n 's/^exit code: \([0-9]*\) .*/\1/p' "$out")
boxes=$(sed -n 's/^message boxes: \([0-9]*\)$/\1/p' "$out")
if [ -z "$code" ] || [ -z "$boxes" ]; then
  echo "update run: kvrun did not report a run (see above)"
  exit 1
fi
counts=$(awk '
  /^\[/ { section = $0; next }
  /^("|@)/ {
    if (section ~ /\\2\.5\\(Settings|DefSettings)\]$/) settings++
    if (section ~ /\\2\.5\\Translation\]$/) translation++
  }
  END { print settings + 0, translation + 0 }' "$out")
settings=${counts% *} translation=${counts#* }
case "$boxes" in
  0) message="no message" ;;
  1) message="1 message" ;;
  *) message="$boxes messages" ;;
esac
plural() { [ "$1" = 1 ] && echo "$1 $2" || echo "$1 $2s"; }
left() { [ -e "$install/$1" ] && echo "$1 kept" || echo "$1 removed"; }
echo "update run: exit code $code, $message, $(plural "$translation" "Translation value") imported," \
     "$(plural "$settings" setting) written, $(left update.stf), $(left update.inf)"
