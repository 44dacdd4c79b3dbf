#!/usr/bin/env bash
# The pictures in docs/gallery.md of the windows a user of update.exe
# meets, made from the release image (build/i686/bin/update.exe, 32-bit) under Wine on Xvfb:
#
#   bash scripts/gallery.sh [--no-build] [OUTDIR]     (OUTDIR: docs/gallery)
#
# kvgallery (tools/kvgallery, on the Wine tests' harness) brings each window up
# for real and copies it from the screen; ImageMagick turns each copy into
# OUTDIR/NAME.png. One line per window: the file, its size in pixels,
# update.exe's exit code, the kind of process that showed it, the caption
# and the text, quoted (quote, backslash, tab, CR and LF written as \" \\
# \t \r \n).
#
# Inside a Wine session of scripts/lib/wine-env.sh (as under the test command)
# it uses that session's prefix and display; otherwise it makes a
# throwaway prefix (about a minute) on an Xvfb display of its own, so that
# every run draws on the same 1024x768 screen. --no-build takes the builds
# as they are.
set -euo pipefail
here=$PWD
cd "$(dirname "$0")/.."

build=1
out=""
for arg in "$@"; do
  case "$arg" in
    --no-build) build=0 ;;
    -*) echo "usage: bash scripts/gallery.sh [--no-build] [OUTDIR]" >&2; exit 2 ;;
    *) [ -z "$out" ] || { echo "usage: bash scripts/gallery.sh [--no-build] [OUTDIR]" >&2; exit 2; }
       out=$arg ;;
  esac
done
[ -n "$out" ] || out=docs/gallery
case "$out" in /*) ;; *) [ "$out" = docs/gallery ] || out="$here/$out" ;; esac

image=build/i686/bin/update.exe
tool=build/x86_64/bin/kvgallery.exe
convert=/usr/bin/convert # /usr/local/bin/convert is a stand-in on some machines

if [ "$build" = 1 ]; then
  bash scripts/setup.sh
  # native first: the i686 build appends the shipped trailer with its kvnupd.
  cmake --preset native >/dev/null && cmake --build --preset native --target kvnupd >/dev/null
  cmake --preset i686 >/dev/null && cmake --build --preset i686 >/dev/null
  cmake --preset x86_64 >/dev/null && cmake --build --preset x86_64 --target kvgallery >/dev/null
fi
# Wine's own fonts (scripts/lib/wine-env.sh puts them into the prefix): the
# windows drawn with others would not look as they do on Windows.
for f in "$image" "$tool" "$convert" /usr/share/wine/fonts/marlett.ttf; do
  if [ ! -e "$f" ]; then
    echo "gallery: $f is missing; run without --no-build, or bash scripts/test.sh" >&2
    exit 1
  fi
done

# Wine takes a Linux path as Z: and the path with backslashes.
winpath() { printf 'Z:%s' "$(realpath "$1" | tr / '\\')"; }

work=$(mktemp -d /tmp/kelvane-gallery.XXXXXX)
. scripts/lib/wine-env.sh
if [ -n "${WINEPREFIX:-}" ] && [ -n "${KV_WINE32_BIN:-}" ]; then
  trap 'rm -rf "$work"' EXIT
else
  trap 'kv_wine_stop; rm -rf "$work"' EXIT
  unset DISPLAY
  echo "== making a throwaway Wine prefix in $work/prefix"
  kv_wine_start "$work/prefix" >/dev/null
fi

mkdir -p "$work/bmp" "$out"
echo "== showing the windows of $image under Wine on display $DISPLAY"
status=0
"$KV_WINE32_BIN/wine" "$tool" "$(winpath "$image")" "$(winpath "$work/bmp")" \
  </dev/null >"$work/windows.txt" 2>"$work/errors.txt" || status=$?
if [ "$status" != 0 ]; then
  echo "gallery: kvgallery failed (exit code $status):" >&2
  cat "$work/errors.txt" >&2
  exit 1
fi

n=0
while IFS=$'\t' read -r name size code bits caption text; do
  "$convert" "$work/bmp/$name.bmp" -strip "$out/$name.png"
  printf '%-40s %-8s exit code %-10s %s-bit  caption %s  text %s\n' \
    "$out/$name.png" "$size" "$code" "$bits" "$caption" "$text"
  n=$((n + 1))
done <"$work/windows.txt"
echo "== $n windows"
