#!/usr/bin/env python3
"""The release archive, unpacked as a user would, and its programs run.

Unpacks the i686 build's archive into a folder named with a space and a
letter outside ASCII, checks it with the SHA256SUMS beside it and the one
inside it, and runs what it holds
under Wine: kvnupd.exe (its version and help, the same as the Linux
build's) and the shipped update.exe, started as Kelvane starts it and
watched by kvrun: it must apply its trailer (the shipped defaults) and end
with 0. Both images must be unsigned, as the archive says.

    release_archive_test.py --release DIR --linux KVNUPD --runner WINE-RUN --kvrun kvrun.exe --work DIR
"""
import argparse
import glob
import os
import shutil
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import kvtest  # noqa: E402


def main():
    p = argparse.ArgumentParser()
    for option in ("--release", "--linux", "--runner", "--kvrun", "--work"):
        p.add_argument(option, required=True)
    a = p.parse_args()
    archives = glob.glob(os.path.join(a.release, "*.zip"))
    if len(archives) != 1:
        sys.exit("%s: no single release archive: %s (build the i686 preset)" % (a.release, archives))
    shutil.rmtree(a.work, ignore_errors=True)
    unpacked = os.path.join(a.work, "Kelvane Ü release")
    os.makedirs(unpacked)
    checks = kvtest.Checks(verbose=True)
    check = checks.check

    def run(command, log, cwd=None):
        code, text = kvtest.run(command, os.path.join(a.work, log), cwd=cwd)
        return code, text.replace("\r\n", "\n")

    with zipfile.ZipFile(archives[0]) as z:
        z.extractall(unpacked)
    shutil.copy(archives[0], unpacked)
    shutil.copy(os.path.join(a.release, "SHA256SUMS"), unpacked)
    code, text = run(["sha256sum", "-c", "--strict", "SHA256SUMS"], "sha256sum.log", cwd=unpacked)
    check("sha256sum -c beside it: the archive", code == 0 and "FAILED" not in text, text)
    folder = os.path.join(unpacked, os.path.basename(archives[0])[:-4])
    code, text = run(["sha256sum", "-c", "--strict", "SHA256SUMS"], "sha256sum.log", cwd=folder)
    listed = sorted(line.split("  ", 1)[1] for line in open(os.path.join(folder, "SHA256SUMS")).read().splitlines())
    held = sorted(os.path.relpath(os.path.join(d, f), folder).replace(os.sep, "/")
                  for d, _, files in os.walk(folder) for f in files if f != "SHA256SUMS")
    check("sha256sum -c inside it: every file it holds", code == 0 and "FAILED" not in text and listed == held,
          "%s\nlisted: %s\nheld: %s" % (text, listed, held))

    kvnupd = os.path.join(folder, "kvnupd.exe")
    for args in (["--version"], ["--help"], ["stf", "build", "--help"]):
        code, windows = run([a.runner, kvnupd] + args, "kvnupd.log")
        lcode, linux = run([a.linux] + args, "linux.log")
        check("kvnupd.exe %s: as the Linux build" % " ".join(args),
              code == 0 and lcode == 0 and windows == linux and windows.startswith(("kvnupd", "Usage", "Write")),
              "Windows %d:\n%s\nLinux %d:\n%s" % (code, windows, lcode, linux))

    for image in ("update.exe", "update-bare.exe", "kvnupd.exe"):
        data = open(os.path.join(folder, image), "rb").read()
        pe = int.from_bytes(data[0x3C:0x40], "little")
        # The certificate table: data directory 4 of a PE32 optional header.
        security = data[pe + 24 + 128:pe + 24 + 136]
        check("%s is unsigned (no certificate table)" % image, data[pe:pe + 4] == b"PE\0\0" and security == bytes(8))

    # The shipped update.exe, as Kelvane starts it, on a registry without
    # the product's trees; the folder holds the update.exe alone.
    install = os.path.join(a.work, "Kelvane")
    os.makedirs(install)
    shutil.copy(os.path.join(folder, "update.exe"), install)
    code, text = run([a.runner, a.kvrun, "--clear"], "clear.log")
    check("kvrun --clear", code == 0, text)
    code, text = run([a.runner, a.kvrun, "update.exe", "DoUpdate"], "kvrun.log", cwd=install)
    check("the shipped update.exe runs as a 32-bit process and ends with 0",
          code == 0 and "image: 32-bit (i386)" in text and "exit code: 0 (0x00000000)" in text, text)

    def block(key):
        start = text.find("[HKEY_CURRENT_USER\\SOFTWARE\\Mirelund\\Kelvane\\2.5\\" + key + "]\n")
        return text[start:text.find("\n\n", start)].split("\n")[1:] if start >= 0 else []
    check("its trailer is applied: the shipped defaults and the zipdll.dll probe",
          set(block("DefSettings")) == {'"Def_Language"="2"', '"Def_WndCaption"="Selbst-extrahierendes Archiv"'}
          and block("Settings") == ['"NoKVNArc"="1"'], text)
    run([a.runner, a.kvrun, "--clear"], "clear.log")

    return checks.report("release archive %s: %d failure(s)" % (os.path.basename(archives[0]), len(checks.failures)))


if __name__ == "__main__":
    sys.exit(main())
