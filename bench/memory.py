#!/usr/bin/python3
"""Peak memory and time of kvnupd's subcommands on the input shapes that
cost them most, as one Markdown table: the peak resident set above the
process's own (kvnupd --version) as a multiple of the input's size, and the
time at 1x and 4x the input (a ratio near 4 is linear).
    python3 bench/memory.py KVNUPD IMAGE WORK
IMAGE is update-bare.exe; WORK a scratch folder."""
import os
import subprocess
import sys

kvnupd, bare_image, work = sys.argv[1:4]
MiB = 1 << 20


def measure(args, stdin=None):
    """(peak resident bytes, seconds) of one run, which must succeed. GNU
    time starts it: a child forked from this script would begin with the
    script's own resident set as its peak."""
    report = path("time.txt")
    with open(os.devnull, "wb") as null, open(stdin or os.devnull, "rb") as given:
        status = subprocess.run(["/usr/bin/time", "-f", "%M %e", "-o", report] + args, stdin=given, stdout=null,
                                stderr=null).returncode
    if status != 0:
        sys.exit("failed (%d): %s" % (status, " ".join(args)))
    with open(report) as f:
        kilobytes, seconds = f.read().split()
    return int(kilobytes) * 1024, float(seconds)


def best(args, runs=3):
    """The smallest peak and time of a few runs: the least disturbed."""
    results = [measure(args) for _ in range(runs)]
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


def with_overlay(name, size):
    """update-bare.exe followed by size bytes that hold no trailer."""
    with open(bare_image, "rb") as f:
        image = f.read()
    with open(path(name), "wb") as f:
        f.write(image)
        f.write(bytes(range(1, 128)) * (size // 127) + b"\1" * (size % 127))
    return path(name)


def build(source, output):
    subprocess.run([kvnupd, "stf", "build", source, "-o", output], check=True, stderr=subprocess.DEVNULL)
    return output


base, _ = best([kvnupd, "--version"])
rows = []


def row(label, make):
    """make(size, tag) -> (args, the input's size in bytes)."""
    args1, size1 = make(4 * MiB, "1")
    peak1, time1 = best(args1)
    args4, size4 = make(16 * MiB, "4")
    peak4, time4 = best(args4)
    rows.append((label, size1, peak1, (peak1 - base) / size1, (peak4 - base) / size4, time1, time4))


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


def make(size, tag):
    """A project whose strings are a source of short lines: update.stf,
    update.exe and preview.reg made from it."""
    source = short_lines("make%s.txt" % tag, size)
    project = path("make%s.toml" % tag)
    with open(project, "w") as f:
        f.write("codepage = 1252\nimage = '%s'\nstrings = '%s'\n[settings]\nColour = \"blau\"\n"
                % (os.path.abspath(bare_image), os.path.basename(source)))
    return [kvnupd, "make", project, "-o", path("made%s" % tag)], os.path.getsize(source)


row("`stf build`, a source of short lines (`S1a=`)", stf_build)
row("`stf dump`, one value of backslash + line feed pairs", stf_dump)
row("`stf dump`, a value of colons in the safe form", stf_dump_colons)
row("`pack`, an image with overlay bytes", pack)
row("`inspect`, the packed image", inspect)
row("`preview --stf`, an `update.stf` of short pairs", preview)
row("`make`, a project whose strings are short lines", make)

print("| subcommand and input | input (1x) | peak (1x) | peak above %.1f MB, per input byte: 1x / 4x | "
      "time 1x / 4x | time ratio |" % (base / 1e6))
print("|---|---|---|---|---|---|")
for label, size1, peak1, multiple1, multiple4, time1, time4 in rows:
    print("| %s | %.1f MB | %.1f MB | %.2f / %.2f | %.2f s / %.2f s | %.1f |"
          % (label, size1 / 1e6, peak1 / 1e6, multiple1, multiple4, time1, time4, time4 / time1))
print()
print("Best of 3 runs each; 4x is the same shape at four times the size. The peak is the maximum resident set "
      "(GNU `time`); %.1f MB is kvnupd's own with no input (`kvnupd --version`)." % (base / 1e6))
