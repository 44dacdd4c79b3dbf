#!/usr/bin/env bash
# Draws the updater's icon (a box with a downward arrow) and writes
# res/update.ico: 16x16 in 16 colours, 16x16 in 256 colours, 32x32 in 16
# colours, each with a transparency mask so that the icon sits on whatever
# is behind it. Needs ImageMagick's /usr/bin/convert (some machines have a
# stand-in on PATH) and python3.
#
# ImageMagick draws each image on a transparent background, without
# anti-aliasing; python3 writes the icon: pixels less than half opaque are
# transparent (mask bit 1, colour index 0, which is black, so that the XOR
# leaves the background as it is). Each colour table holds only the colours
# the image uses (biClrUsed, as a DIB allows): four, where a full table would
# add 48, 48 and 1008 bytes to the resource section. The images keep their
# depths, 4, 8 and 4 bits per pixel.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert=/usr/bin/convert

draw() { # size antialias out
  local s=$1 aa=$2 out=$3
  local m=$((s / 8)) w=$((s - 1))
  "$convert" -size "${s}x${s}" xc:none "$aa" \
    -fill '#000080' -stroke '#000000' -draw "rectangle $m $((s/2)) $((w-m)) $((w-m))" \
    -fill '#ffff00' -stroke '#808000' \
    -draw "polygon $((s/2)) $((s/2+s/4)) $((m+s/8)) $((s/2-m)) $((s/2-s/8)) $((s/2-m)) $((s/2-s/8)) $m $((s/2+s/8)) $m $((s/2+s/8)) $((s/2-m)) $((w-m-s/8)) $((s/2-m))" \
    -depth 8 "rgba:$out"
}
draw 16 +antialias "$work/a16.rgba"
draw 16 +antialias "$work/b16.rgba"
draw 32 +antialias "$work/c32.rgba"

python3 - "$here/update.ico" "$work/a16.rgba:16:4" "$work/b16.rgba:16:8" "$work/c32.rgba:32:4" <<'EOF'
import struct
import sys


def image(path, size, bits):
    raw = open(path, "rb").read()
    pixels = [raw[i:i + 4] for i in range(0, len(raw), 4)]
    assert len(pixels) == size * size
    opaque = [p[3] >= 128 for p in pixels]
    colours = [(0, 0, 0)]  # index 0: black, the colour of transparent pixels
    for p, o in zip(pixels, opaque):
        c = (p[0], p[1], p[2])
        if o and c not in colours:
            colours.append(c)
    if len(colours) > 1 << bits:
        sys.exit("%s: %d colours, more than %d bits hold" % (path, len(colours), bits))
    used = len(colours)
    table = colours
    index = [colours.index((p[0], p[1], p[2])) if o else 0 for p, o in zip(pixels, opaque)]

    def rows(values, per_byte):  # bottom-up, each row padded to 4 bytes
        out = b""
        bpp = 8 // per_byte
        for y in reversed(range(size)):
            row = values[y * size:(y + 1) * size]
            packed = bytearray()
            for x in range(0, size, per_byte):
                b = 0
                for v in row[x:x + per_byte]:
                    b = (b << bpp) | v
                packed.append(b << (bpp * (per_byte - len(row[x:x + per_byte]))))
            out += bytes(packed) + b"\0" * (-len(packed) % 4)
        return out

    xor = rows(index, 8 // bits)
    mask = rows([0 if o else 1 for o in opaque], 8)
    head = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, len(xor) + len(mask), 0, 0, used, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in table)
    return head + palette + xor + mask


out = sys.argv[1]
images = []
for arg in sys.argv[2:]:
    path, size, bits = arg.rsplit(":", 2)
    images.append((int(size), int(bits), image(path, int(size), int(bits))))
data = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for size, bits, img in images:
    data += struct.pack("<BBBBHHII", size, size, 16 if bits == 4 else 0, 0, 1, bits, len(img), offset)
    offset += len(img)
data += b"".join(img for _, _, img in images)
open(out, "wb").write(data)
EOF
icotool -l "$here/update.ico"
