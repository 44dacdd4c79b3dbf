#!/usr/bin/python3
"""Runs scripts/gallery.sh into a scratch folder and checks what it made.

    gallery_check.py --source DIR --work DIR

Each window the script reports must be the expected one of the i686 image
(a 32-bit process), with its exit code, caption and text exactly, and each
PNG must be a whole PNG of the reported size, a window's size, with the
colours of a painted window. Pixels are not compared: fonts differ between
machines. Needs a Wine session (the test command's); exits with 77
(skipped) when the i686 image or kvgallery is not built.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import kvtest  # noqa: E402

USAGE = ("Kelvane will call update automatically.\\r\\n"
         "Simply place update.exe in the Kelvane folder\\r\\n"
         "and run Kelvane to perform this update.")
WARNING = ("WARNING: Kelvane was unable to update correctly.\\n"
           "Kelvane may not function correctly.\\n"
           "\\n"
           "Try re-starting your computer and then re-running Kelvane")

# file, exit code, caption, text (as the script prints them: escaped, quoted)
EXPECTED = [
    ("wait-window.png", 0, "", "Updating System"),
    ("usage-message.png", 4294967294, "Update", USAGE),
    ("warning.png", 4294967295, "Update", WARNING),
    ("invalid-translation.png", 0, "Kelvane Update", "Invalid STF translation file, kvnupd.stf"),
    ("invalid-checksum.png", 0, "Kelvane Update", "Invalid checksum for kvnupd.stf"),
]

LINE = re.compile(r'^(\S+) +(\d+)x(\d+) +exit code (\d+) +(32|64)-bit  caption "(.*)"  text "(.*)"$')


def png_size(path):
    """Width and height of a whole PNG file; raises on anything else."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    at, size, seen_end = 8, None, False
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        crc = struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0]
        if len(body) != length or zlib.crc32(kind + body) != crc:
            raise ValueError("chunk %r cut short or with a bad CRC" % kind)
        if kind == b"IHDR":
            size = struct.unpack(">II", body[:8])
        seen_end = kind == b"IEND"
        at += 12 + length
    if size is None or not seen_end:
        raise ValueError("no IHDR or no IEND")
    return size, len(data)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    for needed in ("build/i686/bin/update.exe", "build/x86_64/bin/kvgallery.exe"):
        if not os.path.exists(os.path.join(args.source, needed)):
            print("skipped: %s is not built" % needed)
            return 77
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    out = os.path.join(args.work, "gallery")
    code, text = kvtest.run(["bash", os.path.join(args.source, "scripts/gallery.sh"), "--no-build", out],
                            os.path.join(args.work, "gallery.log"), timeout=240)
    print(text, end="")
    checks = kvtest.Checks()
    if code != 0:
        checks.fail("gallery.sh exited with %d" % code)
    seen = [LINE.match(line) for line in text.splitlines()]
    seen = [m for m in seen if m]
    if len(seen) != len(EXPECTED):
        checks.fail("%d windows reported, expected %d" % (len(seen), len(EXPECTED)))
    for m, (name, exit_code, caption, body) in zip(seen, EXPECTED):
        path, width, height = m.group(1), int(m.group(2)), int(m.group(3))
        got = (os.path.basename(path), int(m.group(4)), m.group(5), m.group(6), m.group(7))
        want = (name, exit_code, "32", caption, body)
        if got != want:
            checks.fail("%s: got %r, expected %r" % (name, got, want))
        if os.path.dirname(path) != out:
            checks.fail("%s: written to %s, not to %s" % (name, path, out))
        try:
            size, length = png_size(path)
        except (OSError, ValueError) as e:
            checks.fail("%s: not a whole PNG: %s" % (name, e))
            continue
        if size != (width, height):
            checks.fail("%s: PNG is %dx%d, reported %dx%d" % (name, size[0], size[1], width, height))
        # A window with text and a margin round it: neither a sliver nor the
        # whole 1024x768 screen, and more bytes than a flat colour takes.
        if not (100 <= width < 1024 and 50 <= height < 768):
            checks.fail("%s: %dx%d is no window's size" % (name, width, height))
        # A blank or black copy, or a frame not yet painted, has a handful of
        # colours; the smallest window, drawn with a bitmap font, has ten.
        colours = subprocess.run(["/usr/bin/identify", "-format", "%k", path], stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True, timeout=60).stdout.strip()
        if not colours.isdigit() or int(colours) < 8:
            checks.fail("%s: %s colours, too few for a painted window (%d bytes)" % (name, colours, length))
    pngs = sorted(f for f in os.listdir(out)) if os.path.isdir(out) else []
    if pngs != sorted(e[0] for e in EXPECTED):
        checks.fail("the output folder holds %s" % pngs)
    return checks.report("gallery.sh: %d windows checked, %d failure(s)" % (len(seen), len(checks.failures)))


if __name__ == "__main__":
    sys.exit(main())
