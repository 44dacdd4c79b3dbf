#!/usr/bin/env python3
"""The Linux and the Windows kvnupd give the same bytes for the same input.

Runs both builds (the Windows one under Wine) on the same files, for every
known code page, and compares what they write: the code-page tables
whole (kvnupd-codepages prints every code page kvnupd knows), then stf
build, stf dump, pack, inspect, preview and verify over texts that hold every
character and byte sequence of the code page. Outputs go to
files (-o), so that nothing depends on how the Wine runner passes output on;
where the two differ, what each side printed is shown (a Windows program
that Wine failed to start says so there, and is no result of kvnupd's).

    kvnupd_platforms_agree.py --linux DIR --windows DIR --runner WINE-RUN --image update-bare.exe --work DIR
"""
import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import kvtest  # noqa: E402

def checksum(body):
    lanes = [0, 0, 0, 0]
    for i, b in enumerate(body):
        lanes[i % 4] ^= b
    s = [x - 256 if x >= 128 else x for x in lanes]
    return (s[3] + (s[2] << 8) + (s[1] << 16) + (s[0] << 24)) & 0xFFFFFFFF


def stf(pairs, ident=b"EN", tail=b""):
    body = b"".join(n + b"\0" + v + b"\0" for n, v in pairs) + b"\0" + tail
    size = 16 + len(body)
    return b"{STF2}" + size.to_bytes(4, "little") + checksum(body).to_bytes(4, "little") + ident + body


def trailer(entries):
    out = b"\xdcKVNUpd\0" + b"\x01\x01" + bytes([len(entries)])
    for kind, name, value in entries:
        out += bytes([kind]) + name + b"\n" + value + b"\n"
    return out + b"\0\0\0\0"


def main():
    p = argparse.ArgumentParser()
    for option in ("--linux", "--windows", "--runner", "--image", "--work"):
        p.add_argument(option, required=True)
    a = p.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    os.chdir(a.work)
    checks = kvtest.Checks()
    compared = [0]

    def run(side, program, args, log):
        if side == "linux":
            command = [os.path.join(a.linux, program)] + args
        else:
            command = [a.runner, os.path.join(a.windows, program + ".exe")] + args
        return kvtest.run_to_files(command, log)

    def both(name, program, args, output):
        compared[0] += 1
        results = {}
        for side in ("linux", "windows"):
            target = side + "-" + output
            if os.path.exists(target):
                os.remove(target)
            code = run(side, program, [x.replace("@OUT@", target) for x in args], side + "-" + name + ".log")
            data = open(target, "rb").read() if os.path.exists(target) else None
            results[side] = (code, data)
        if results["linux"] != results["windows"]:
            lc, ld = results["linux"]
            wc, wd = results["windows"]
            where = ""
            if ld is not None and wd is not None:
                at = next((i for i in range(min(len(ld), len(wd))) if ld[i] != wd[i]), min(len(ld), len(wd)))
                where = "; first difference at byte %d: %r / %r" % (at, ld[at:at + 24], wd[at:at + 24])
            said = "".join("\n   %s printed: %r" % (side, open(side + "-" + name + ".log", "rb").read()[-2000:])
                           for side in ("linux", "windows"))
            checks.fail("%s: Linux exit %d, %s bytes; Windows exit %d, %s bytes%s%s" % (
                name, lc, None if ld is None else len(ld), wc, None if wd is None else len(wd), where, said))
        return results["linux"]

    # The tables themselves, whole.
    both("code-page tables", "kvnupd-codepages", ["-o", "@OUT@"], "tables.txt")
    tables = {}
    cp = None
    for line in open("linux-tables.txt"):
        f = line.split()
        if f[0] == "code":
            cp = int(f[2])
            tables[cp] = ([], [])
        elif f[0] == "read":
            tables[cp][0].append(bytes.fromhex(f[1]))
        else:
            tables[cp][1].append(int(f[1][2:], 16))
    codepages = sorted(tables)
    if not codepages:
        checks.fail("kvnupd-codepages printed no code page")

    shutil.copy(a.image, "bare.exe")
    for cp in codepages:
        reads, writes = tables[cp]
        # Every character the code page writes, as UTF-8 source (the escape
        # character and the controls as escapes), then a character it lacks.
        lines = []
        for code in writes:
            if code == 0:
                continue
            ch = chr(code)
            text = "\\x%02X" % code if code < 0x20 or code == 0x7F else "\\\\" if ch == "\\" else ch
            lines.append("U%04X=%s" % (code, text))
        open("all.txt", "w", encoding="utf-8").write("#@id=AB\n" + "\n".join(lines) + "\n")
        both("stf build %d" % cp, "kvnupd", ["stf", "build", "all.txt", "--codepage", str(cp), "-o", "@OUT@"], "all.stf")
        open("lacks.txt", "wb").write(b"A=\xf0\x9f\x98\x80\n")
        both("stf build refused %d" % cp, "kvnupd", ["stf", "build", "lacks.txt", "--codepage", str(cp), "-o", "@OUT@"],
             "lacks.stf")

        # Every byte, and after every lead byte every second byte, read back.
        pairs = [(b"b%02X" % b, bytes([b])) for b in range(1, 256)]
        for lead in sorted({r[0] for r in reads if len(r) == 2}):
            pairs.append((b"L%02X" % lead, b"".join(bytes([lead, t]) for t in range(1, 256))))
        open("every.stf", "wb").write(stf(pairs, b"\x87\x97", b"tail\0\x81\xff"))
        both("stf dump %d" % cp, "kvnupd", ["stf", "dump", "every.stf", "--codepage", str(cp), "-o", "@OUT@"], "every.txt")

        # A trailer with every byte in its texts, packed, inspected, previewed.
        entries = [(k % 3, b"N%d" % k, bytes(range(1 + 64 * k, min(256, 65 + 64 * k))).replace(b"\n", b"")) for k in range(4)]
        image = open("bare.exe", "rb").read()
        image += b"\0" * (-len(image) % 8)
        open("u.exe", "wb").write(image + trailer(entries))
        both("inspect %d" % cp, "kvnupd", ["inspect", "u.exe", "--codepage", str(cp), "-o", "@OUT@"], "inspect.txt")
        both("pack %d" % cp, "kvnupd", ["pack", "bare.exe", "--codepage", str(cp), "--import-translation",
                                        "--setting", "Colour=blau", "--default", "Def_Language=2", "-o", "@OUT@"],
             "packed.exe")
        both("preview %d" % cp, "kvnupd", ["preview", "u.exe", "--install-dir", "C:\\Program Files\\Kelvane",
                                           "--stf", "every.stf", "--codepage", str(cp), "-o", "@OUT@"], "preview.reg")
        # That preview, every byte of the code page in its texts, read back
        # by verify as the preview and as a REGEDIT4 export.
        shutil.copy("linux-preview.reg", "every.reg")
        verified = both("verify %d" % cp, "kvnupd", ["verify", "every.reg", "every.reg", "--format", "csv", "-o", "@OUT@"],
                        "verify.csv")
        if verified[0] != 0:
            checks.fail("verify %d: a preview against itself is not complete (exit %d)" % (cp, verified[0]))

    summary = "%d comparisons over %d code pages; %d differ" % (compared[0], len(codepages), len(checks.failures))
    return checks.report(summary, prefix="differs: ")


if __name__ == "__main__":
    sys.exit(main())
