#!/usr/bin/python3
"""scripts/wine-run.sh starts again a program that Wine failed to start,
and only such a one.

A failed start (the program ends with a non-zero exit before writing
anything) comes under load now and then and cannot be made on demand, so
here a stand-in Wine plays each start as a plan says: "fail" ends at once
with exit 1 and no output, "ok" writes to stdout and ends with 0, "own"
writes to stderr and ends with 3 (a program's own error), "quiet" ends with
0 and no output. Each case checks the exit code, what reached stdout and
stderr, how often the program was started and by which loader.

    wine_run_retry_test.py --script scripts/wine-run.sh --work DIR
"""
import argparse
import os
import shutil
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import kvtest

# The stand-in for the set-up's bin/wine and bin/wine32: start number N
# plays the N-th word of KV_FAKE_PLAN, and each start is logged with the
# launcher's name.
FAKE_WINE = r"""#!/bin/sh
n=$(( $(cat "$KV_FAKE_DIR/starts" 2>/dev/null || echo 0) + 1 ))
echo "$n" >"$KV_FAKE_DIR/starts"
echo "$(basename "$0")" >>"$KV_FAKE_DIR/loaders"
set -- $KV_FAKE_PLAN
shift $((n - 1))
case "$1" in
  fail) exit 1 ;;
  ok) echo "ran on start $n"; exit 0 ;;
  own) echo "an error of its own" >&2; exit 3 ;;
  quiet) exit 0 ;;
esac
exit 99
"""

# plan, the program's width, exit code, stdout, starts, the launcher's
# lines on stderr (each a part that must be in its line), the program's own
# stderr.
CASES = [
    ("fail ok", 64, 0, "ran on start 2\n", 2, ["ended with exit 1 before writing anything: not started;"
                                               " starting it again (start 2 of 3)"], ""),
    ("fail fail ok", 64, 0, "ran on start 3\n", 3, ["(start 2 of 3)", "(start 3 of 3)"], ""),
    ("fail fail fail", 64, 1, "", 3, ["(start 2 of 3)", "(start 3 of 3)",
                                      "ended with exit 1 before writing anything, 3 starts in a row"], ""),
    ("own", 64, 3, "", 1, [], "an error of its own\n"),
    ("quiet", 64, 0, "", 1, [], ""),
    ("ok", 64, 0, "ran on start 1\n", 1, [], ""),
    ("fail ok", 32, 0, "ran on start 2\n", 2, ["(start 2 of 3)"], ""),
]


def pe_image(path, machine):
    """A file that wine-run.sh takes for a PE image of the machine: MZ, the
    offset of the PE header at 60, then "PE\\0\\0" and the machine."""
    with open(path, "wb") as f:
        f.write(b"MZ" + bytes(58) + struct.pack("<I", 64) + b"PE\0\0" + struct.pack("<H", machine) + bytes(64))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--script", required=True)
    p.add_argument("--work", required=True)
    a = p.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    bin_dir = os.path.join(a.work, "bin")
    os.makedirs(bin_dir)
    for name, text in (("wine", FAKE_WINE), ("wine32", FAKE_WINE), ("wineserver", "#!/bin/sh\nexit 0\n")):
        with open(os.path.join(bin_dir, name), "w") as f:
            f.write(text)
        os.chmod(os.path.join(bin_dir, name), 0o755)
    images = {64: os.path.join(a.work, "program64.exe"), 32: os.path.join(a.work, "program32.exe")}
    pe_image(images[64], 0x8664)
    pe_image(images[32], 0x014C)

    checks = kvtest.Checks()
    for number, (plan, width, code, stdout, expected_starts, lines, own_err) in enumerate(CASES, 1):
        what = "case %d (%s, %d-bit)" % (number, plan, width)
        fake = os.path.join(a.work, "case-%d" % number)
        os.makedirs(fake)
        env = dict(os.environ, WINEPREFIX=os.path.join(fake, "prefix"), KV_WINE32_BIN=bin_dir,
                   KV_FAKE_DIR=fake, KV_FAKE_PLAN=plan)
        env.pop("KV_CODEPAGE", None)
        out, err = os.path.join(fake, "stdout"), os.path.join(fake, "stderr")
        got = kvtest.run_to_files(["/bin/bash", a.script, images[width]], out, err, env=env)
        with open(out) as f:
            got_out = f.read()
        with open(err) as f:
            got_err = f.read()
        with open(os.path.join(fake, "loaders")) as f:
            loaders = f.read().split()
        launcher_lines = [l for l in got_err.splitlines() if l.startswith("wine-run.sh: ")]
        own_lines = "".join(l + "\n" for l in got_err.splitlines() if not l.startswith("wine-run.sh: "))
        checks.check("%s: exit code %d" % (what, code), got == code, "got %d" % got)
        checks.check("%s: stdout" % what, got_out == stdout, repr(got_out))
        checks.check("%s: the program's own stderr" % what, own_lines == own_err, repr(own_lines))
        checks.check("%s: %d start(s)" % (what, expected_starts), len(loaders) == expected_starts, repr(loaders))
        loader = "wine32" if width == 32 else "wine"
        checks.check("%s: started by bin/%s" % (what, loader), set(loaders) == {loader}, repr(loaders))
        checks.check("%s: %d line(s) of the launcher" % (what, len(lines)), len(launcher_lines) == len(lines),
                     got_err)
        for part, line in zip(lines, launcher_lines):
            checks.check("%s: the line says %r and names the program" % (what, part),
                         part in line and images[width] in line, line)
    return checks.report("wine-run.sh's second starts: %d case(s), %d failure(s)" % (len(CASES), len(checks.failures)))


if __name__ == "__main__":
    sys.exit(main())
