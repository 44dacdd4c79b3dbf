#!/usr/bin/env python3
"""The manual's "Building an update" (docs/kvnupd.md) on Windows, against its Linux lines.

Unpacks the release archive into a folder whose name has a space and a
letter outside ASCII, and runs the section's cmd.exe lines (its ```bat
block, which starts examples\\build-update.cmd) with Wine's own cmd.exe, from
an empty folder inside it, with the archive's kvnupd.exe and update-bare.exe
(only C:\\kelvane-update-2.5, where the manual has the release, becomes that
folder). Then runs the section's shell lines as readme_steps.py does, with
the Linux kvnupd, and compares the files both made: update.stf, update.exe
and preview.reg, byte for byte; what the script printed must hold the
output the manual shows. Both build the example project with kvnupd make
into a folder out, whose files are compared.

    readme_windows_steps.py --source DIR --release DIR --linux-bin DIR --work DIR [--needs FILE]...

Exits with 77 (skipped) when a file given with --needs is missing.
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "native"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import kvtest  # noqa: E402
import readme_steps  # noqa: E402 (the section's shell lines and shown output)

MANUAL_RELEASE = "C:\\kelvane-update-2.5"
COMPARED = ("out/update.stf", "out/update.exe", "out/preview.reg")


def bat_blocks(readme):
    """The ```bat blocks of the section, in order."""
    lines = open(readme, encoding="utf-8").read().split("\n")
    start = lines.index("## " + readme_steps.SECTION) + 1
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("## ")), len(lines))
    blocks, block = [], None
    for line in lines[start:end]:
        if block is None and line.strip() == "```bat":
            block = []
        elif block is not None and line.startswith("```"):
            blocks.append(block)
            block = None
        elif block is not None:
            block.append(line)
    return blocks


def main():
    p = argparse.ArgumentParser()
    for option in ("--source", "--release", "--linux-bin", "--work"):
        p.add_argument(option, required=True)
    p.add_argument("--needs", action="append", default=[])
    a = p.parse_args()
    for need in a.needs:
        if not os.path.exists(need):
            print("skipped: %s is missing (the manual's Linux lines use it)" % need)
            return 77
    source = os.path.abspath(a.source)
    if "KV_WINE32_BIN" not in os.environ:
        sys.exit("no Wine environment: run the tests through scripts/test.sh, or after "
                 "'. scripts/lib/wine-env.sh; kv_wine_start PREFIX'")
    wine = os.path.join(os.environ["KV_WINE32_BIN"], "wine")
    archives = glob.glob(os.path.join(a.release, "*.zip"))
    if len(archives) != 1:
        sys.exit("%s: no single release archive: %s (build the i686 preset)" % (a.release, archives))
    shutil.rmtree(a.work, ignore_errors=True)
    work = os.path.abspath(a.work)
    unpacked = os.path.join(work, "Kelvane Ü release")
    scratch = os.path.join(unpacked, "an empty folder")
    linux_tmp = os.path.join(work, "linux-tmp")
    for d in (scratch, linux_tmp, os.path.join(work, "home")):
        os.makedirs(d)
    checks = kvtest.Checks(verbose=True)
    check = checks.check

    with zipfile.ZipFile(archives[0]) as z:
        z.extractall(unpacked)
    release = os.path.join(unpacked, os.path.basename(archives[0])[:-4])

    # Windows: the manual's cmd.exe lines as a batch file. The file is ASCII
    # (cmd.exe reads it in the console's code page); the release folder's
    # name comes in the environment, as Unicode.
    manual = os.path.join(source, readme_steps.MANUAL)
    blocks = bat_blocks(manual)
    check("the section has one block of cmd.exe lines, which starts the release's build-update.cmd",
          len(blocks) == 1 and any(MANUAL_RELEASE + "\\examples\\build-update.cmd" in line for line in blocks[0]),
          repr(blocks))
    lines = blocks[0] if blocks else []
    with open(os.path.join(work, "readme-steps.cmd"), "w", encoding="ascii", newline="\r\n") as f:
        f.write("@echo off\n" + "\n".join(line.replace(MANUAL_RELEASE, "%RELEASE%") for line in lines)
                + "\nexit /b %errorlevel%\n")
    environment = dict(os.environ, RELEASE="Z:" + release.replace("/", "\\"))
    code, printed = kvtest.run([wine, "cmd", "/c", "Z:" + os.path.join(work, "readme-steps.cmd").replace("/", "\\")],
                               os.path.join(work, "windows.out"), cwd=scratch, env=environment, timeout=300)
    check("the cmd.exe lines run with exit code 0 in %s" % scratch, code == 0, printed)
    shown = readme_steps.shown_output(readme_steps.section_code(manual))
    said = {line.strip() for line in printed.replace("\r\n", "\n").split("\n")}
    missing = [line for line in shown if line not in said]
    check("they print the output the manual shows (%d lines)" % len(shown), shown and not missing,
          "missing: %r\nprinted:\n%s" % (missing, printed))

    # Linux: the section's shell lines, as readme_steps.py runs them, with
    # the scratch folder they make in TMPDIR.
    code_blocks = readme_steps.section_code(manual)
    script = os.path.join(work, "steps.sh")
    with open(script, "w", encoding="utf-8") as f:
        f.write("set -euo pipefail\n" + "\n\n".join(code_blocks) + "\n")
    env = dict(os.environ, PATH=os.path.abspath(a.linux_bin) + os.pathsep + os.environ.get("PATH", ""),
               HOME=os.path.join(work, "home"), TMPDIR=linux_tmp)
    r = subprocess.run(["bash", script], cwd=source, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                       text=True, timeout=240)
    check("the Linux lines run", r.returncode == 0, r.stdout + r.stderr)
    made = [d for d in glob.glob(os.path.join(linux_tmp, "*")) if os.path.exists(os.path.join(d, COMPARED[1]))]
    linux_scratch = made[0] if len(made) == 1 else linux_tmp

    for name in COMPARED:
        windows_file, linux_file = os.path.join(scratch, name), os.path.join(linux_scratch, name)
        windows_bytes = open(windows_file, "rb").read() if os.path.exists(windows_file) else None
        linux_bytes = open(linux_file, "rb").read() if os.path.exists(linux_file) else None
        check("%s: the same bytes from cmd.exe as from the Linux lines (%s bytes)"
              % (name, None if linux_bytes is None else len(linux_bytes)),
              windows_bytes is not None and windows_bytes == linux_bytes,
              "Windows: %s bytes, Linux: %s bytes" % (None if windows_bytes is None else len(windows_bytes),
                                                      None if linux_bytes is None else len(linux_bytes)))

    return checks.report("%s \"%s\" on Windows: %d failure(s)" % (manual, readme_steps.SECTION, len(checks.failures)))


if __name__ == "__main__":
    sys.exit(main())
