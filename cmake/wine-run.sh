#!/bin/sh
# Runs one Windows program under Wine, in the prefix and on the display that
# scripts/wine-env.sh prepared. The persistent server keeps Wine's helper
# processes from holding CTest's output pipes open.
if [ -z "${WINEPREFIX:-}" ]; then
  echo "wine-run.sh: WINEPREFIX is not set; run the tests through scripts/test.sh" >&2
  exit 2
fi
export WINEDEBUG="${WINEDEBUG:--all}"
wineserver -p </dev/null >/dev/null 2>&1 || true
exec wine "$@"
