#!/usr/bin/python3
"""Static checks of the release update.exe (i686), run on Linux.

    check_image.py [--trailer-only] SHIPPED BARE

SHIPPED is update.exe with its trailer, BARE the image as linked. Reads the
image with pefile and checks, byte for byte where it matters: machine and
subsystem, that only system DLLs are imported (and the formatter and exit
come from msvcrt), the WAIT dialog template, icon group 1 and the version
record, every resource in language 2057. The layout: no section both
writable and executable, ASLR and DEP flags with the relocations they need,
no time stamp. The Windows version: every import is in imports.txt, and the
subsystem version is the newest version that imports.txt gives for them.
The icons: each image's mask makes its background transparent. Then the
trailer: the bare image holds the marker text nowhere, and the shipped one
holds the shipped trailer at the first multiple of 8 at or after
max(5000, the bare image's size), with zeros before it and nothing behind it.
"""
import os
import struct
import sys

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import kvtest  # noqa: E402

IMPORTS_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "imports.txt")

checks = kvtest.Checks(verbose=True)


def check(ok, what):
    checks.check(what, ok)


def dialog_template():
    def wstr(text):
        return text.encode("utf-16-le") + b"\0\0"

    def align4(b):
        return b + b"\0" * (-len(b) % 4)

    head = struct.pack("<IIHhhhh", 0x904800C4, 0, 2, 52, 84, 92, 26)
    head += b"\0\0" + b"\0\0" + wstr("")           # no menu, standard class, empty title
    head += struct.pack("<H", 8) + wstr("MS Sans Serif")
    child = 0x50020000                               # WS_CHILD | WS_VISIBLE | WS_GROUP
    text = struct.pack("<IIhhhhH", child | 0x0, 0, 33, 8, 58, 12, 0xFFFF)
    text += struct.pack("<HH", 0xFFFF, 0x0082) + wstr("Updating System") + b"\0\0"
    icon = struct.pack("<IIhhhhH", child | 0x3, 0, 4, 3, 21, 20, 0xFFFF)
    icon += struct.pack("<HH", 0xFFFF, 0x0082) + struct.pack("<HH", 0xFFFF, 1) + b"\0\0"
    return align4(align4(head) + text) + icon


def resources(pe):
    """Yields (type id or name, name id or name, language, data)."""
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        tname = rtype.id if rtype.name is None else str(rtype.name)
        for entry in rtype.directory.entries:
            ename = entry.id if entry.name is None else str(entry.name)
            for lang in entry.directory.entries:
                d = lang.data.struct
                data = pe.get_data(d.OffsetToData, d.Size)
                yield tname, ename, lang.id, data


SHIPPED_TRAILER = (b"\xdcKVNUpd\0" + b"\x01\x01\x02"
                   + b"\x01Def_WndCaption\nSelbst-extrahierendes Archiv\n"
                   + b"\x01Def_Language\n2\n" + b"\0\0\0\0")


def check_trailer(shipped_path, bare_path):
    shipped = open(shipped_path, "rb").read()
    bare = open(bare_path, "rb").read()
    print("bare image: %s, %d bytes (original: 18020)" % (bare_path, len(bare)))
    check(b"KVNUpd" not in bare, "the bare image holds the marker text nowhere")
    offset = (max(5000, len(bare)) + 7) // 8 * 8
    check(shipped[:len(bare)] == bare, "the shipped image starts with the bare image")
    check(shipped[len(bare):offset] == b"\0" * (offset - len(bare)), "zeros up to the trailer")
    check(shipped[offset:] == SHIPPED_TRAILER,
          "the shipped trailer at offset %d, nothing behind it" % offset)
    groups = [at for at in range(5000, len(shipped), 8)
              if shipped[at] == 0xDC and shipped[at + 1:at + 7] == b"KVNUpd"]
    check(groups == [offset], "one aligned marker group, the trailer's: %s" % groups)


def check_layout(pe):
    for section in pe.sections:
        name = section.Name.rstrip(b"\0").decode()
        flags = section.Characteristics
        check(not (flags & 0x80000000 and flags & 0x20000000),
              "section %s is not both writable and executable (0x%08X)" % (name, flags))
    characteristics = pe.OPTIONAL_HEADER.DllCharacteristics
    check(characteristics & 0x0040, "DYNAMIC_BASE (ASLR): 0x%04X" % characteristics)
    check(characteristics & 0x0100, "NX_COMPAT (DEP): 0x%04X" % characteristics)
    check(not pe.FILE_HEADER.Characteristics & 0x0001, "relocations not stripped")
    relocs = pe.OPTIONAL_HEADER.DATA_DIRECTORY[5]
    check(relocs.VirtualAddress != 0 and relocs.Size > 0,
          "base relocation directory present: %d bytes" % relocs.Size)
    check(pe.FILE_HEADER.TimeDateStamp == 0, "no time stamp: %d" % pe.FILE_HEADER.TimeDateStamp)


def read_imports_table():
    table = {}
    for line in open(IMPORTS_TABLE):
        line = line.split("#")[0].split()
        if line:
            dll, function, version = line[0].lower(), line[1], line[2]
            major, minor = version.split(".")
            table[(dll, function)] = (int(major), int(minor))
    return table


def check_windows_version(pe, imported):
    table = read_imports_table()
    newest = (0, 0)
    for dll in sorted(imported):
        for function in sorted(imported[dll]):
            version = table.get((dll, function))
            check(version is not None, "%s!%s has a documented minimum version in imports.txt" % (dll, function))
            if version:
                newest = max(newest, version)
    opt = pe.OPTIONAL_HEADER
    declared = (opt.MajorSubsystemVersion, opt.MinorSubsystemVersion)
    check(declared == newest,
          "subsystem version %d.%d is the newest that the imports need, %d.%d" % (declared + newest))
    check((opt.MajorOperatingSystemVersion, opt.MinorOperatingSystemVersion) == declared,
          "operating system version %d.%d matches the subsystem version"
          % (opt.MajorOperatingSystemVersion, opt.MinorOperatingSystemVersion))


def icon_pixels(data):
    """(width, height, bits, colours, xor indices, mask bits), rows top first."""
    size, width, height2, planes, bits, compression, _, _, _, used, _ = struct.unpack_from("<IiiHHIIiiII", data)
    height = height2 // 2
    colours = used or 1 << bits
    palette = [struct.unpack_from("<BBBB", data, size + 4 * i)[:3] for i in range(colours)]
    xor_stride = (width * bits + 31) // 32 * 4
    and_stride = (width + 31) // 32 * 4
    xor_at = size + 4 * colours
    and_at = xor_at + xor_stride * height
    ok = (size == 40 and planes == 1 and compression == 0 and bits in (4, 8) and colours <= 1 << bits
          and len(data) >= and_at + and_stride * height)
    indices, mask = [], []
    if ok:
        for y in reversed(range(height)):  # bottom-up rows
            row = data[xor_at + y * xor_stride:]
            mrow = data[and_at + y * and_stride:]
            indices.append([(row[x * bits // 8] >> (8 - bits - x * bits % 8)) & ((1 << bits) - 1)
                            for x in range(width)])
            mask.append([(mrow[x // 8] >> (7 - x % 8)) & 1 for x in range(width)])
    return ok, width, height, bits, palette, indices, mask


def check_icons(res):
    """Each image: a well-formed DIB, a mask with a transparent background
    (the four corners) around opaque artwork, and black under every
    transparent pixel, so that the XOR leaves the background unchanged."""
    images = {n: d for t, n, _, d in res if t == 3}
    check(sorted(images) == [1, 2, 3], "three icon images: %s" % sorted(images))
    for n in sorted(images):
        ok, width, height, bits, palette, indices, mask = icon_pixels(images[n])
        what = "icon image %d (%dx%d, %d bits)" % (n, width, height, bits)
        check(ok, what + ": a whole DIB with its colour table, image and mask")
        if not ok:
            continue
        transparent = sum(map(sum, mask))
        check(0 < transparent < width * height,
              what + ": %d of %d pixels transparent" % (transparent, width * height))
        corners = [mask[0][0], mask[0][-1], mask[-1][0], mask[-1][-1]]
        check(corners == [1, 1, 1, 1], what + ": the corners are transparent: %s" % corners)
        under = {palette[indices[y][x]] for y in range(height) for x in range(width)
                 if mask[y][x] and indices[y][x] < len(palette)}
        check(under <= {(0, 0, 0)}, what + ": black under the transparent pixels: %s" % sorted(under))
        check(all(i < len(palette) for row in indices for i in row), what + ": every index in the colour table")


def main(path):
    pe = pefile.PE(path)
    print("image: %s, %d bytes" % (path, len(pe.__data__)))
    check(pe.FILE_HEADER.Machine == 0x14C, "machine is i386")
    check(pe.OPTIONAL_HEADER.Magic == 0x10B, "PE32 image")
    check(pe.OPTIONAL_HEADER.Subsystem == 2, "GUI subsystem")

    system = {"advapi32.dll", "kernel32.dll", "msvcrt.dll", "user32.dll"}
    imported = {}
    for dll in pe.DIRECTORY_ENTRY_IMPORT:
        imported[dll.dll.decode().lower()] = {i.name.decode() for i in dll.imports if i.name}
    check(set(imported) <= system, "imports only system DLLs: %s" % sorted(imported))
    crt = imported.get("msvcrt.dll", set())
    check("exit" in crt, "exit comes from msvcrt")
    check("_vsnprintf" in crt, "the formatter comes from msvcrt (_vsnprintf)")
    check_windows_version(pe, imported)
    check_layout(pe)

    res = list(resources(pe))
    check(all(lang == 2057 for _, _, lang, _ in res),
          "every resource is in language 2057: %s" % [(t, n, l) for t, n, l, _ in res])

    dialogs = [d for t, n, _, d in res if t == 5 and n == "WAIT"]
    check(len(dialogs) == 1, "one dialog named WAIT")
    if dialogs:
        want = dialog_template()
        got = dialogs[0]
        check(got[:len(want)] == want and not got[len(want):].strip(b"\0"),
              "WAIT template bytes\n      want %s\n      got  %s" % (want.hex(), got.hex()))

    groups = [d for t, n, _, d in res if t == 14 and n == 1]
    check(len(groups) == 1, "icon group 1 exists")
    if groups:
        g = groups[0]
        _, kind, count = struct.unpack_from("<HHH", g)
        images = []
        for i in range(count):
            w, h, colours, _, _, bits, _, _ = struct.unpack_from("<BBBBHHIH", g, 6 + 14 * i)
            images.append((w or 256, h or 256, colours, bits))
        check(kind == 1 and images == [(16, 16, 16, 4), (16, 16, 0, 8), (32, 32, 16, 4)],
              "icon group 1: 16x16x16 colours, 16x16x256, 32x32x16: %s" % images)
    check_icons(res)

    fixed = pe.VS_FIXEDFILEINFO[0]
    numbers = [fixed.FileVersionMS, fixed.FileVersionLS, fixed.ProductVersionMS,
               fixed.ProductVersionLS, fixed.FileFlagsMask, fixed.FileFlags, fixed.FileOS,
               fixed.FileType, fixed.FileSubtype, fixed.FileDateMS, fixed.FileDateLS]
    check(numbers == [0] * len(numbers), "version record: fixed part all zero")
    tables, translations = [], []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            tables = [(t.LangID, list(t.entries.items())) for t in info.StringTable]
        elif info.Key == b"VarFileInfo":
            translations = [v.entry for v in info.Var]
    want_strings = [(b"CompanyName", b"Mirelund"),
                    (b"FileDescription", b"Kelvane Update Installer"),
                    (b"FileVersion", b"1.3.0.64"),
                    (b"InternalName", b"UPDATE"),
                    (b"LegalCopyright", b"Copyright (C) 2001 Mirelund"),
                    (b"OriginalFilename", b"UPDATE.EXE")]
    check(len(tables) == 1 and tables[0][0].upper() == b"080904E4",
          "one string table 080904E4: %s" % [t[0] for t in tables])
    check(bool(tables) and tables[0][1] == want_strings,
          "version strings, in order: %s" % (tables[0][1] if tables else None))
    check(translations == [{b"Translation": "0x0809 0x04e4"}],
          "translation 0x0809, 1252: %s" % translations)

    return checks.report("%d check(s) failed" % len(checks.failures) if checks.failures else "all image checks passed")


if __name__ == "__main__":
    args = sys.argv[1:]
    trailer_only = args[:1] == ["--trailer-only"]
    if trailer_only:
        args = args[1:]
    check_trailer(args[0], args[1])
    if trailer_only:
        sys.exit(1 if checks.failures else 0)
    sys.exit(main(args[0]))
