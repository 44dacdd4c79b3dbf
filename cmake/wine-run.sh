#!/bin/sh
# Runs one Windows program under Wine, in the prefix and on the display that
# scripts/wine-env.sh prepared (CTest's emulator for the Windows test
# programs and for test discovery).
#
# The program never sees CTest's output pipe: its output goes to a file that
# is printed once it has ended. Any Wine helper it starts inherits that file,
# not the pipe, so CTest cannot end up waiting for a process that lives on.
if [ -z "${WINEPREFIX:-}" ] || [ -z "${KV_WINE32_BIN:-}" ]; then
  echo "wine-run.sh: no Wine environment; run the tests through scripts/test.sh" \
       "or after '. scripts/wine-env.sh; kv_wine_start PREFIX'" >&2
  exit 2
fi
export WINEDEBUG="${WINEDEBUG:--all}"
# A run for a Windows of another ANSI code page: Wine takes it from the
# language of the Unix locale, built once into the project's cache.
if [ -n "${KV_CODEPAGE:-}" ]; then
  locale=$(bash "$(dirname "$0")/../scripts/codepage-locale.sh" "$KV_CODEPAGE") || exit 2
  LOCPATH=$(echo "$locale" | sed -n 1p)
  LC_ALL=$(echo "$locale" | sed -n 2p)
  export LOCPATH LC_ALL
fi
"$KV_WINE32_BIN/wineserver" -p </dev/null >/dev/null 2>&1 || true

out=$(mktemp "${TMPDIR:-/tmp}/kelvane-wine-run.XXXXXX") || exit 2
# As wine would, but a 32-bit program in one process start (wine-exec.sh
# tells why).
sh "$(dirname "$0")/../scripts/wine-exec.sh" "$@" </dev/null >"$out" 2>&1 &
pid=$!
# CTest ends a test past its TIMEOUT: end the program with it.
trap 'kill "$pid" 2>/dev/null; cat "$out"; rm -f "$out"; exit 124' TERM INT HUP
wait "$pid"
status=$?
cat "$out"
# A program that ends before writing a line leaves CTest nothing to show:
# say how it ended, so a start that Wine failed can be told from a test.
if [ "$status" -ne 0 ] && [ ! -s "$out" ]; then
  echo "wine-run.sh: $1 ended with exit $status before writing anything" >&2
fi
rm -f "$out"
exit "$status"
