#!/bin/sh
# Starts a Windows program in the Wine session that scripts/wine-env.sh
# prepared (kv_wine_start), as `wine PROGRAM ARGS...` would, but a 32-bit
# program (PE machine i386) under Wine's i386 loader itself.
#
# Why: wine64 cannot load a 32-bit image in its own process. It loads
# start.exe instead, which starts the program with CreateProcess, so every
# run is two process starts. That second start now and then fails on a
# loaded machine: Wine sees the new process end before its start-up is
# done (ERROR_INTERNAL_ERROR, 1359), and start.exe prints "ShellExecuteEx
# failed: Internal error." and exits with 1, having run nothing, which the
# caller cannot tell from the program's own exit code 1. Started by the
# i386 loader, the program is the one and only process start.
#
# Not on a terminal, though: a program there gets a Wine console
# (conhost.exe), which a 32-bit process started this way cannot start
# ("wine: failed to start ...conhost.exe"); that start stays start.exe's.
#
#   sh scripts/wine-exec.sh PROGRAM [ARGS...]    (PROGRAM: a Unix path, or
#                                                a name such as cmd or reg)
if [ -z "${WINEPREFIX:-}" ] || [ -z "${KV_WINE32_BIN:-}" ]; then
  echo "wine-exec.sh: no Wine environment; run it after '. scripts/wine-env.sh; kv_wine_start PREFIX'" >&2
  exit 2
fi

# The PE machine of the file, as four hex digits (014c: i386); nothing for
# a file that is no PE image, or a name that is no file.
pe_machine() {
  [ -f "$1" ] || return 0
  [ "$(head -c 2 "$1" 2>/dev/null)" = MZ ] || return 0
  pe=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$pe" ] || return 0
  [ "$(od -An -c -j"$pe" -N2 "$1" 2>/dev/null | tr -d ' ')" = PE ] || return 0
  od -An -tx2 -j$((pe + 4)) -N2 "$1" 2>/dev/null | tr -d ' '
}

if [ "$(pe_machine "${1:-}")" = 014c ] && [ ! -t 0 ] && [ ! -t 1 ] && [ ! -t 2 ]; then
  # The layout that scripts/wine32-setup.sh makes: the i386 loader is
  # "wine" beside wine64, and it needs to know both Wine's loader and
  # server, as the launchers in bin/ tell them.
  lib="${KV_WINE32_BIN%/bin}/root/usr/lib/wine"
  export WINELOADER="$lib/wine64" WINESERVER="$lib/wineserver64"
  exec "$lib/wine" "$@"
fi
exec "$KV_WINE32_BIN/wine" "$@"
