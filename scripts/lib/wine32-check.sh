#!/usr/bin/env bash
# The self-check of scripts/wine32-setup.sh: starts a small 32-bit console
# program (the 32-bit cmd.exe, echoing a word) through each route by which
# the tests start 32-bit programs, and fails naming the route when one does
# not print the word. Where strace is installed, every exec of each route
# is traced as well, and a route that hands the kernel an i386 ELF fails
# even on a host that would run it: another host may not (no binfmt_misc
# handler, no 32-bit support in its kernel).
#
#   bash scripts/lib/wine32-check.sh BIN PREFIX
#
# BIN is the set-up's launcher folder; PREFIX a prefix of the check's own,
# made on first use (about half a minute) and kept. It runs with a
# wineserver of its own, ended at the end, and without a display.
set -uo pipefail
bin=$1 prefix=$2
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
work=$(mktemp -d /tmp/kelvane-wine32-check.XXXXXX)
trap '"$bin/wineserver" -k </dev/null >/dev/null 2>&1; rm -rf "$work"' EXIT

if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  "$bin/wine" wineboot -i </dev/null >"$work/wineboot.log" 2>&1
  "$bin/wineserver" -w </dev/null >/dev/null 2>&1
fi
# A persistent server, started with its streams away from any pipe.
"$bin/wineserver" -p </dev/null >/dev/null 2>&1
"$bin/wine" cmd /c exit </dev/null >/dev/null 2>&1

# An i386 ELF: "\x7fELF", class 1 (32-bit), machine 3 (i386).
is_i386_elf() {
  [ -f "$1" ] && [ "$(od -An -tx1 -N5 "$1" 2>/dev/null | tr -d ' ')" = 7f454c4601 ] \
    && [ "$(od -An -tu2 -j18 -N2 "$1" 2>/dev/null | tr -d ' ')" = 3 ]
}

cmd32='C:\windows\syswow64\cmd.exe'
cmd64='C:\windows\sysnative\cmd.exe'
failed=0 n=0
# ROUTE TERMINAL(yes|no) COMMAND...: passes when the command prints the word.
route() {
  local name=$1 terminal=$2 word out trace code=0 elf
  shift 2
  n=$((n + 1)) word="kelvane-route-$n-ok" out="$work/route-$n.out" trace="$work/route-$n.strace"
  local command=("$@" /c echo "$word")
  if command -v strace >/dev/null; then
    command=(strace -f -qq -e trace=execve -o "$trace" "${command[@]}")
  fi
  if [ "$terminal" = yes ]; then
    # script gives the command a pseudo-terminal for its three streams.
    timeout 120 script -qefc "$(printf '%q ' "${command[@]}")" /dev/null </dev/null >"$out" 2>&1 || code=$?
  else
    timeout 120 "${command[@]}" </dev/null >"$out" 2>&1 || code=$?
  fi
  if [ -f "$trace" ]; then
    for elf in $(sed -n 's/^[0-9]* *execve("\([^"]*\)".*/\1/p' "$trace" | sort -u); do
      if is_i386_elf "$elf"; then
        echo "wine32 check FAILED: route '$name' hands the kernel an i386 ELF: $elf" >&2
        failed=1
        return
      fi
    done
  fi
  if [ "$code" != 0 ] || ! grep -q "$word" "$out"; then
    echo "wine32 check FAILED: route '$name' (exit $code):" >&2
    sed 's/^/    /' "$out" | head -n 20 >&2
    failed=1
    return
  fi
  echo "== wine32 check: $name: works"
}

route "wine64 and start.exe (bin/wine PROGRAM)" no "$bin/wine" "$cmd32"
route "the i386 loader alone (bin/wine32 PROGRAM)" no "$bin/wine32" "$cmd32"
route "a 32-bit program starting a 32-bit one" no "$bin/wine32" "$cmd32" /c "$cmd32"
route "a 32-bit program starting a 64-bit one" no "$bin/wine32" "$cmd32" /c "$cmd64"
route "a 64-bit program starting a 32-bit one" no "$bin/wine" cmd /c "$cmd32"
route "bin/wine PROGRAM on a terminal" yes "$bin/wine" "$cmd32"
route "bin/wine32 PROGRAM on a terminal" yes "$bin/wine32" "$cmd32"
exit $failed
