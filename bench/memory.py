#!/usr/bin/python3
"""Peak memory and time of kvnupd's subcommands on the input shapes that
cost them most, hostile ones included, as one Markdown table: the peak
resident set above the process's own (kvnupd --version) as a multiple of
the input's size, and the time at 1x and 4x the input (a ratio near 4 is
linear), then the worst multiple of all rows.
    python3 bench/memory.py KVNUPD IMAGE WORK
IMAGE is update-bare.exe; WORK a scratch folder."""
import os
import subprocess
import sys

kvnupd, bare_image, work = sys.argv[1:4]
MiB = 1 << 20


def measure(args, stdin=None, refused=False):
    """(peak resident bytes, seconds) of one run, which must succeed (or,
    refused, end with 1). GNU time starts it: a child forked from this script would begin with the
    script's own resident set as its peak."""
    report = path("time.txt")
    with open(os.devnull, "wb") as null, open(stdin or os.devnull, "rb") as given:
        status = subprocess.run(["/usr/bin/time", "-f", "%M %e", "-o", report] + args, stdin=given, stdout=null,
                                stderr=null).returncode
    if status != (1 if refused else 0):
        sys.exit("failed (%d): %s" % (status, " ".join(args)))
    with open(report) as f:
        # The last line: before it, GNU time names a status other than 0.
        kilobytes, seconds = f.read().split("\n")[-2].split()
    return int(kilobytes) * 1024, float(seconds)


def best(args, runs=3, refused=False):
    """The smallest peak and time of a few runs: the least disturbed."""
    results = [measure(args, refused=refused) for _ in range(runs)]
    return min(r[0] for r in results), min(r[1] for r in results)


def path(name):
    return os.path.join(work, name)


def short_lines(name, size):
    """A source of distinct names with empty values: a pair every 5 to 8 bytes."""
    with open(path(name), "w") as f:
        f.write("#@id=DE\n")
        written, i = 8, 0
        while written < size:
            line = "S%x=\n" % i
            f.write(line)
            written += len(line)
            i += 1
    return path(name)


def backslash_line_feeds(name, size):
    """A source whose one value is backslash + line feed pairs: the file it
    builds has size bytes, and its dump writes every line feed as \\x0A."""
    with open(path(name), "w") as f:
        f.write("#@id=DE\nA=" + "\\\\\\n" * ((size - 21) // 2) + "\n")
    return path(name)


def colons(name, size):
    """A source whose value is a line feed after a backslash, then colons:
    the dump writes it in the safe form, each colon kept back until the
    next escape decides how it is written."""
    with open(path(name), "w") as f:
        f.write("#@id=DE\nA=\\\\\\n" + ":" * (size - 24) + "\\n\n")
    return path(name)


def one_value(name, size):
    """A source of one long value of letters."""
    with open(path(name), "w") as f:
        f.write("#@id=DE\nA=" + "x" * (size - 11) + "\n")
    return path(name)


def backslashes(name, size):
    """A source of one value of backslashes: each written \\\\ in a preview."""
    with open(path(name), "w") as f:
        f.write("#@id=DE\nA=" + "\\\\" * ((size - 11) // 2) + "\n")
    return path(name)


def repeated_names(name, size):
    """Three-byte lines that all give one name: a pair, a word and a
    warning each."""
    with open(path(name), "w") as f:
        f.write("#@id=DE\n" + "a=\n" * ((size - 8) // 3))
    return path(name)


def shared_prefix(name, size):
    """Names of 1,000 characters that differ only in their last few: the
    longest comparisons a sort of the names makes."""
    with open(path(name), "w") as f:
        f.write("#@id=DE\n")
        prefix = "N" * 990
        for i in range((size - 8) // 1002):
            f.write("%s%08x=\n" % (prefix, i))
    return path(name)


MUL = (0xc6a4a793 << 32) + 0x5bd1e995
MUL_INV = pow(MUL, -1, 1 << 64)
M64 = (1 << 64) - 1


def shared_hash(name, size):
    """Names of eight CJK characters (code page 936) whose UTF-16 forms all
    share one std::hash<std::u16string> of libstdc++ (MurmurHash64A with its
    seed, whose steps can be undone): a table keyed by that hash would put
    them all in one bucket. The second half of each name is worked back
    from the first and the hash; names whose second half is CJK are kept."""
    if os.path.exists(path(name)):
        return path(name)
    h0 = 0xc70f6907 ^ ((16 * MUL) & M64)
    t = 0x0123456789ABCDEF
    t ^= t >> 47
    h2 = (t * MUL_INV) & M64
    h2 ^= h2 >> 47
    h2i = (((h2 * MUL_INV) & M64) * MUL_INV) & M64
    lo, span = 0x4E00, 0x9FA6 - 0x4E00
    lines, written, a = ["#@id=CN\n"], 8, 0
    while written < size:
        a += 1
        k1 = (lo + a % span) | (lo + a // span % span) << 16 | 0x4E00 << 32 | 0x4E01 << 48
        v = (k1 * MUL) & M64
        v ^= v >> 47
        h1 = ((h0 ^ ((v * MUL) & M64)) * MUL) & M64
        v = ((h2i ^ h1) * MUL_INV) & M64
        v ^= v >> 47
        k2 = (v * MUL_INV) & M64
        units = [k1 >> s & 0xFFFF for s in (0, 16, 32, 48)] + [k2 >> s & 0xFFFF for s in (0, 16, 32, 48)]
        if all(0x4E00 <= u <= 0x9FA5 for u in units[4:]):
            line = "".join(map(chr, units)) + "=\n"
            lines.append(line)
            written += len(line.encode())
    with open(path(name), "w", encoding="utf-8") as f:
        f.write("".join(lines))
    return path(name)


def with_overlay(name, size):
    """update-bare.exe followed by size bytes that hold no trailer."""
    with open(bare_image, "rb") as f:
        image = f.read()
    with open(path(name), "wb") as f:
        f.write(image)
        f.write(bytes(range(1, 128)) * (size // 127) + b"\1" * (size % 127))
    return path(name)


def build(source, output, codepage="1252"):
    subprocess.run([kvnupd, "stf", "build", source, "-o", output, "--codepage", codepage], check=True,
                   stderr=subprocess.DEVNULL)
    return output


base, _ = best([kvnupd, "--version"])
rows = []


def row(label, make, size=4 * MiB, limited=False, refused=False):
    """make(size, tag) -> (args, the input's size in bytes), at size and
    four times that. A limited input's 4x size is its limit: its peak is a
    constant, given apart from the multiple of the others. A refused input
    must end with 1: its cost is that of reading it."""
    args1, size1 = make(size, "1")
    peak1, time1 = best(args1, refused=refused)
    args4, size4 = make(4 * size, "4")
    peak4, time4 = best(args4, refused=refused)
    rows.append((label, size1, peak1, (peak1 - base) / size1, (peak4 - base) / size4, time1, time4, limited, peak4))


def small_image():
    image = path("small.exe")
    if not os.path.exists(image):
        subprocess.run([kvnupd, "pack", bare_image, "-o", image, "--import-translation"], check=True,
                       stderr=subprocess.DEVNULL)
    return image


def source_row(shape, codepage="1252"):
    """stf build of a source of the shape."""
    def make(size, tag):
        source = shape("%s%s.txt" % (shape.__name__, tag), size)
        return ([kvnupd, "stf", "build", source, "-o", path("out.stf"), "--codepage", codepage],
                os.path.getsize(source))
    return make


def preview_row(shape, codepage="1252"):
    """preview of the update.stf built from a source of the shape."""
    def make(size, tag):
        stf = build(shape("%s%s.txt" % (shape.__name__, tag), size), path("%s%s.stf" % (shape.__name__, tag)),
                    codepage)
        image = small_image()
        return ([kvnupd, "preview", image, "--install-dir", "C:\\Kelvane", "--stf", stf, "-o", path("out.reg"),
                 "--codepage", codepage], os.path.getsize(stf) + os.path.getsize(image))
    return make


def stf_build(size, tag):
    source = short_lines("short%s.txt" % tag, size)
    return [kvnupd, "stf", "build", source, "-o", path("out.stf")], os.path.getsize(source)


def stf_dump(size, tag):
    stf = build(backslash_line_feeds("bslf%s.txt" % tag, size), path("bslf%s.stf" % tag))
    return [kvnupd, "stf", "dump", stf, "-o", path("out.txt")], os.path.getsize(stf)


def stf_dump_colons(size, tag):
    stf = build(colons("colons%s.txt" % tag, size), path("colons%s.stf" % tag))
    return [kvnupd, "stf", "dump", stf, "-o", path("out.txt")], os.path.getsize(stf)


def pack(size, tag):
    image = with_overlay("big%s.exe" % tag, size)
    return [kvnupd, "pack", image, "-o", path("packed%s.exe" % tag), "--import-translation", "--setting",
            "Folder=C:\\\\Kelvane"], os.path.getsize(image)


def inspect(size, tag):
    args, _ = pack(size, tag)
    subprocess.run(args, check=True, stderr=subprocess.DEVNULL)
    image = path("packed%s.exe" % tag)
    return [kvnupd, "inspect", image, "-o", path("out.txt")], os.path.getsize(image)


def preview(size, tag):
    stf = build(short_lines("pairs%s.txt" % tag, size), path("pairs%s.stf" % tag))
    image = path("small.exe")
    subprocess.run([kvnupd, "pack", bare_image, "-o", image, "--import-translation"], check=True,
                   stderr=subprocess.DEVNULL)
    return ([kvnupd, "preview", image, "--install-dir", "C:\\Kelvane", "--stf", stf, "-o", path("out.reg")],
            os.path.getsize(stf) + os.path.getsize(image))


def regedit5(name, text):
    """text as reg export writes it: UTF-16LE after its mark, CR LF."""
    with open(path(name), "wb") as f:
        f.write(b"\xff\xfe" + text.replace("\n", "\r\n").encode("utf-16-le"))
    return path(name)


def short_values_preview(name, size):
    """A preview of one key with distinct names and empty texts, a value every 8 to 11 bytes."""
    lines, written, i = ["REGEDIT4", "; kvnupd preview: code page 1252; the run succeeds", "[HKEY_CURRENT_USER\\K]"], 40, 0
    while written < size:
        lines.append('"S%x"=""' % i)
        written += len(lines[-1]) + 1
        i += 1
    with open(path(name), "w") as f:
        f.write("\n".join(lines) + "\n")
    return path(name)


def verify_values(size, tag):
    preview = short_values_preview("values%s.reg" % tag, size // 3)
    with open(preview) as f:
        export = regedit5("values%s-export.reg" % tag, f.read().replace("REGEDIT4", "Windows Registry Editor Version 5.00"))
    return ([kvnupd, "verify", preview, export, "-o", path("out.txt")],
            os.path.getsize(preview) + os.path.getsize(export))


def verify_keys(size, tag):
    """A preview of short keys without values, held against itself."""
    lines, written, i = ["REGEDIT4", "; kvnupd preview: code page 1252; the run succeeds"], 30, 0
    while written < size // 2:
        lines.append("[k%x]" % i)
        written += len(lines[-1]) + 1
        i += 1
    with open(path("keys%s.reg" % tag), "w") as f:
        f.write("\n".join(lines) + "\n")
    preview = path("keys%s.reg" % tag)
    return [kvnupd, "verify", preview, preview, "-o", path("out.txt")], 2 * os.path.getsize(preview)


def verify_hex(size, tag):
    """One value of bytes, in the preview on one line, in the export wrapped as reg export wraps it."""
    count = size // 9
    data = ["%02x" % (i % 256) for i in range(count)]
    with open(path("hex%s.reg" % tag), "w") as f:
        f.write('REGEDIT4\n; kvnupd preview: code page 1252; the run succeeds\n[HKEY_CURRENT_USER\\K]\n"B"=hex:' + ",".join(data) + "\n")
    chunks, col = ['"B"=hex:'], 8
    for i, byte in enumerate(data):
        chunks.append(byte)
        col += 2
        if i + 1 < count:
            chunks.append(",")
            col += 1
            if col >= 76:
                chunks.append("\\\n  ")
                col = 2
    export = regedit5("hex%s-export.reg" % tag, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n"
                      + "".join(chunks) + "\n")
    return ([kvnupd, "verify", path("hex%s.reg" % tag), export, "-o", path("out.txt")],
            os.path.getsize(path("hex%s.reg" % tag)) + os.path.getsize(export))


def make(size, tag):
    """A project whose strings are a source of short lines: update.stf,
    update.exe and preview.reg made from it."""
    source = short_lines("make%s.txt" % tag, size)
    project = path("make%s.toml" % tag)
    with open(project, "w") as f:
        f.write("codepage = 1252\nimage = '%s'\nstrings = '%s'\n[settings]\nColour = \"blau\"\n"
                % (os.path.abspath(bare_image), os.path.basename(source)))
    return [kvnupd, "make", project, "-o", path("made%s" % tag)], os.path.getsize(source)


def project_row(shape):
    """The project file alone, read for its code page (inspect --project of
    a small packed image): toml++'s tree of a crowded file, the shape's
    entries filling it."""
    def build(size, tag):
        project = path("project%s.toml" % tag)
        with open(project, "w") as f:
            written, i = f.write("codepage = 1252\n" + shape["head"]), 0
            while written + 40 < size:
                written += f.write(shape["line"] % i)
                i += 1
            f.write(shape["tail"])
        return [kvnupd, "inspect", small_image(), "--project", project, "-o", path("out.txt")], os.path.getsize(project)
    return build


settings_lines = {"head": "[settings]\n", "line": '"k%x" = ""\n', "tail": ""}
dotted_keys = {"head": "", "line": 'settings.k%x = ""\n', "tail": ""}
inline_table = {"head": "settings = { ", "line": 'k%x = "", ', "tail": 'z = "" }\n'}
table_a_part = {"head": "", "line": '%x.a.b.c.d.e.f.g.h.i.j.k.l.m.n.o=1\n', "tail": ""}

row("`stf build`, a source of short lines (`S1a=`)", stf_build)
row("`stf dump`, one value of backslash + line feed pairs", stf_dump)
row("`stf dump`, a value of colons in the safe form", stf_dump_colons)
row("`pack`, an image with overlay bytes", pack)
row("`inspect`, the packed image", inspect)
row("`preview --stf`, an `update.stf` of short pairs", preview)
# The hostile shapes: one long value, a run of colons, backslashes that a
# preview doubles, every name repeated, names that share a hash or a long
# prefix.
row("`stf build`, one long value", source_row(one_value))
row("`stf build`, a value of colons in the safe form", source_row(colons))
row("`stf build`, one name repeated on three-byte lines", source_row(repeated_names))
row("`stf build`, names of 1,000 characters sharing 990", source_row(shared_prefix))
row("`stf build`, names sharing one `std::hash` (code page 936)", source_row(shared_hash, "936"), 2 * MiB)
row("`preview --stf`, one long value", preview_row(one_value))
row("`preview --stf`, a value of colons", preview_row(colons))
row("`preview --stf`, a value of backslashes", preview_row(backslashes))
row("`preview --stf`, one name repeated on three-byte lines", preview_row(repeated_names))
row("`preview --stf`, names sharing one `std::hash` (code page 936)", preview_row(shared_hash, "936"), 2 * MiB)
row("`verify`, a preview of short values (`\"S1a\"=\"\"`) and their UTF-16 export", verify_values)
row("`verify`, a preview of short keys without values (`[k1a]`), against itself", verify_keys)
row("`verify`, one value of bytes, its export wrapped as `reg export` wraps it", verify_hex)
row("`make`, a project whose strings are short lines", make)
# A project file is at most 256 KiB: 64 KiB and 256 KiB here. (The last
# shape, the costliest found, is no project kvnupd takes, but toml++
# builds its tree first.)
row("project file, `[settings]` of short entries (`\"k1a\" = \"\"`)", project_row(settings_lines), 64 * 1024, True)
row("project file, dotted keys (`settings.k1a = \"\"`)", project_row(dotted_keys), 64 * 1024, True)
row("project file, one inline table of short entries", project_row(inline_table), 64 * 1024, True)
row("project file, dotted keys of 16 parts, a table each (`1a.a.b.c.d.e.f.g.h.i.j.k.l.m.n.o=1`)",
    project_row(table_a_part), 64 * 1024, True, True)

print("| subcommand and input | input (1x) | peak (1x) | peak above %.1f MB, per input byte: 1x / 4x | "
      "time 1x / 4x | time ratio |" % (base / 1e6))
print("|---|---|---|---|---|---|")
for label, size1, peak1, multiple1, multiple4, time1, time4, _, _ in rows:
    # GNU time counts in hundredths: a run faster than that has no ratio.
    ratio = "%.1f" % (time4 / time1) if time1 > 0 else "-"
    print("| %s | %.1f MB | %.1f MB | %.2f / %.2f | %.2f s / %.2f s | %s |"
          % (label, size1 / 1e6, peak1 / 1e6, multiple1, multiple4, time1, time4, ratio))
print()
unlimited = [r for r in rows if not r[7]]
worst = max(unlimited, key=lambda r: max(r[3], r[4]))
print("Worst: %.2f times the input, %s. Best of 3 runs each; 4x is the same shape at four times the size. The peak "
      "is the maximum resident set (GNU `time`); %.1f MB is kvnupd's own with no input (`kvnupd --version`)."
      % (max(worst[3], worst[4]), worst[0], base / 1e6))
limited = [r for r in rows if r[7]]
if limited:
    top = max(limited, key=lambda r: r[8])
    print()
    print("The project file, whose tree costs more than 4 times its size, is at most 256 KiB: its peak is at most "
          "%.1f MB above kvnupd's own at that size (%s), a constant." % ((top[8] - base) / 1e6, top[0]))
