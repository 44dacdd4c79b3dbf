#!/usr/bin/env bash
# Draws the updater's icon (a box with a downward arrow) and writes
# res/update.ico: 16x16 in 16 colours, 16x16 in 256 colours, 32x32 in 16 colours.
# Needs ImageMagick's /usr/bin/convert (some machines have a stand-in on PATH)
# and icotool from icoutils.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert=/usr/bin/convert

draw() { # size colours out
  local s=$1 c=$2 out=$3
  local m=$((s / 8)) w=$((s - 1))
  "$convert" -size "${s}x${s}" xc:'#c0c0c0' \
    -fill '#000080' -stroke '#000000' -draw "rectangle $m $((s/2)) $((w-m)) $((w-m))" \
    -fill '#ffff00' -stroke '#808000' \
    -draw "polygon $((s/2)) $((s/2+s/4)) $((m+s/8)) $((s/2-m)) $((s/2-s/8)) $((s/2-m)) $((s/2-s/8)) $m $((s/2+s/8)) $m $((s/2+s/8)) $((s/2-m)) $((w-m-s/8)) $((s/2-m))" \
    -alpha off -colors "$c" "PNG8:$out"
}
draw 16 16 "$work/a16.png"
draw 16 256 "$work/b16.png"
draw 32 16 "$work/c32.png"
icotool -c -o "$here/update.ico" -b 4 "$work/a16.png" -b 8 "$work/b16.png" -b 4 "$work/c32.png"
icotool -l "$here/update.ico"
