#!/usr/bin/env bash
# Runs one Windows program under Wine, as `wine PROGRAM ARGS...` would, in
# the Wine session that scripts/lib/wine-env.sh prepared (kv_wine_start):
# the one Wine launcher of the project, CTest's emulator for the Windows
# test programs (and their discovery), the Python tests' runner of
# kvnupd.exe and kvrun.exe, and `wine` for people and scripts.
#
#   bash scripts/wine-run.sh PROGRAM [ARGS...]   (PROGRAM: a Unix path, or
#                                                a name such as cmd or reg)
#
# Its exit code is the program's (the low 8 bits, as wine gives it).
#
# - A 32-bit program (PE machine i386) is started by Wine's i386 loader
#   itself (the set-up's bin/wine32): one process start. wine64 would load
#   start.exe, which starts the program with CreateProcess; on a loaded
#   machine that second start now and then fails (ERROR_INTERNAL_ERROR,
#   1359), start.exe says "ShellExecuteEx failed: Internal error." and
#   exits 1, the program never having run.
# - Off a terminal, the program's output goes to files, copied to stdout
#   and stderr once it has ended: a Wine helper it starts (they live on
#   after it) inherits a file, never the caller's pipe, which it would hold
#   open for good. Standard input is the caller's.
# - A failed start is started again, at most twice, with a line on stderr
#   saying so: the program ended with a non-zero exit before writing
#   anything. Every program run through here (the test programs, kvrun,
#   kvnupd) writes before it ends so, so that is Wine's failure, not the
#   program's result. A program that fails so three times fails with its
#   last exit code. On a terminal the output cannot be seen from here: no
#   second start there.
# - KV_CODEPAGE=N runs it in a locale whose language has ANSI code page N
#   (scripts/lib/codepage-locale.sh builds it once into the cache).
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# A test of scripts/test.sh runs in its slot's session.
. "$here/lib/wine-slot.sh"
kv_wine_slot || exit 2
if [ -z "${WINEPREFIX:-}" ] || [ -z "${KV_WINE32_BIN:-}" ]; then
  echo "wine-run.sh: no Wine environment; run the tests through scripts/test.sh" \
       "or after '. scripts/lib/wine-env.sh; kv_wine_start PREFIX'" >&2
  exit 2
fi
if [ $# -eq 0 ]; then
  echo "usage: bash scripts/wine-run.sh PROGRAM [ARGS...]" >&2
  exit 2
fi
export WINEDEBUG="${WINEDEBUG:--all}"
if [ -n "${KV_CODEPAGE:-}" ]; then
  locale=$(bash "$here/lib/codepage-locale.sh" "$KV_CODEPAGE") || exit 2
  export LOCPATH="${locale%%$'\n'*}" LC_ALL="${locale##*$'\n'}"
fi
"$KV_WINE32_BIN/wineserver" -p </dev/null >/dev/null 2>&1 || true

# The PE machine of the file, as four hex digits (014c: i386); nothing for
# a file that is no PE image, or a name that is no file.
pe_machine() {
  local pe
  [ -f "$1" ] || return 0
  [ "$(head -c 2 "$1" 2>/dev/null)" = MZ ] || return 0
  pe=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$pe" ] || return 0
  [ "$(od -An -c -j"$pe" -N2 "$1" 2>/dev/null | tr -d ' ')" = PE ] || return 0
  od -An -tx2 -j$((pe + 4)) -N2 "$1" 2>/dev/null | tr -d ' '
}
wine="$KV_WINE32_BIN/wine"
[ "$(pe_machine "$1")" = 014c ] && wine="$KV_WINE32_BIN/wine32"

if [ -t 0 ] || [ -t 1 ] || [ -t 2 ]; then
  exec "$wine" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-wine-run.XXXXXX") || exit 2
out="$work/out" err="$work/err"
# One file when stdout and stderr are one stream (CTest's pipe), so that
# their lines stay in order.
[ /dev/stdout -ef /dev/stderr ] && err=$out
pid=""
# CTest ends a test past its TIMEOUT: end the program with it.
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null; cat "$out"; [ "$err" = "$out" ] || cat "$err" >&2; rm -rf "$work"; exit 124' TERM INT HUP
# The caller's stdin, kept on fd 3: an asynchronous command's own stdin is
# /dev/null.
exec 3<&0
attempts=3
for attempt in $(seq "$attempts"); do
  if [ "$err" = "$out" ]; then
    "$wine" "$@" <&3 3<&- >"$out" 2>&1 &
  else
    "$wine" "$@" <&3 3<&- >"$out" 2>"$err" &
  fi
  pid=$!
  wait "$pid" 2>/dev/null
  status=$?
  pid=""
  if [ "$status" = 0 ] || [ -s "$out" ] || [ -s "$err" ]; then
    break
  fi
  if [ "$attempt" -lt "$attempts" ]; then
    echo "wine-run.sh: $1 ended with exit $status before writing anything: not started;" \
         "starting it again (start $((attempt + 1)) of $attempts)" >&2
  else
    echo "wine-run.sh: $1 ended with exit $status before writing anything, $attempts starts in a row" >&2
  fi
done
cat "$out"
[ "$err" = "$out" ] || cat "$err" >&2
rm -rf "$work"
exit "$status"
