#!/usr/bin/env python3
"""kvnupd(1) as the install step gives it: `cmake --install` into a scratch
prefix puts bin/kvnupd, share/man/man1/kvnupd.1 and the manual the page
names (share/doc/kvnupd) there and nothing else, and `man kvnupd` with that
bin first on PATH (no MANPATH: man finds ../share/man beside each PATH
folder) shows the page, with the usage line of every subcommand that
kvnupd's --help lists, the worked example under EXAMPLES, a SEE ALSO that
names what was installed, and at 80 columns a footer that reads cleanly.

    man_page_test.py --build DIR --work DIR
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import kvtest  # noqa: E402

EXPECTED = ["bin/kvnupd", "share/doc/kvnupd/deploying.md", "share/doc/kvnupd/kvnupd.md", "share/man/man1/kvnupd.1"]
# "kvnupd 1.0   December 2026   KVNUPD(1)": the program, the month, the page.
FOOTER = re.compile(r"^kvnupd \d+\.\d+ +[A-Z][a-z]+ \d{4} +KVNUPD\(1\)$")
USAGE = re.compile(r"^Usage: kvnupd .*$", re.M)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--work", required=True)
    a = p.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    prefix = os.path.join(a.work, "prefix")
    checks = kvtest.Checks()
    r = subprocess.run(["cmake", "--install", a.build, "--prefix", prefix], capture_output=True, text=True,
                       timeout=120)
    if r.returncode != 0:
        checks.fail("cmake --install failed:\n" + r.stdout + r.stderr)
    installed = sorted(os.path.relpath(os.path.join(d, f), prefix) for d, _, files in os.walk(prefix) for f in files)
    if installed != EXPECTED:
        checks.fail("cmake --install should copy %s; it copied %s" % (EXPECTED, installed))

    kvnupd = os.path.join(prefix, "bin", "kvnupd")
    commands = []
    queue = [[]]
    while queue and os.path.exists(kvnupd):
        command = queue.pop(0)
        text = subprocess.run([kvnupd] + command + ["--help"], capture_output=True, text=True, timeout=30).stdout
        if command:
            commands += USAGE.findall(text)
        block = None
        for line in text.split("\n"):
            if line and not line.startswith(" "):
                block = line
            elif block == "Subcommands:" and line.strip():
                queue.append(command + [line.split()[0]])

    env = {k: v for k, v in os.environ.items() if k not in ("MANPATH", "MANPAGER", "PAGER")}
    env.update(PATH=os.path.join(prefix, "bin") + os.pathsep + os.environ.get("PATH", ""), MANWIDTH="200",
               LC_ALL="C.UTF-8", HOME=a.work)
    r = subprocess.run(["man", "kvnupd"], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=60)
    page = r.stdout
    if r.returncode != 0 or "KVNUPD(1)" not in page:
        checks.fail("man kvnupd (exit code %d) did not show kvnupd(1):\n%s%s" % (r.returncode, page, r.stderr))
    shown = {line.strip() for line in page.split("\n")}
    for usage in commands:
        if usage not in shown:
            checks.fail("man kvnupd lacks the line \"%s\" of kvnupd's --help" % usage)
    if len(commands) < 6:
        checks.fail("kvnupd --help led to %d usage lines only: %s" % (len(commands), commands))
    sections = re.findall(r"^([A-Z][A-Z ]+)$", page, re.M)
    for section in ("EXAMPLES", "SEE ALSO"):
        if section not in sections:
            checks.fail("man kvnupd has no %s section (it has %s)" % (section, sections))
    for command in ("kvnupd make", "kvnupd stf dump", "kvnupd inspect"):
        if command not in page.split("EXAMPLES", 1)[-1]:
            checks.fail("man kvnupd's EXAMPLES lack %s" % command)
    see_also = page.split("SEE ALSO", 1)[-1]
    for doc in ("kvnupd.md", "deploying.md"):
        if "share/doc/kvnupd" not in see_also or doc not in see_also:
            checks.fail("man kvnupd's SEE ALSO does not name share/doc/kvnupd/%s:\n%s" % (doc, see_also))

    # At 80 columns, the width of a terminal, the footer is read as it is.
    env.update(MANWIDTH="80")
    narrow = subprocess.run(["man", "kvnupd"], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            timeout=60).stdout
    footer = [line for line in narrow.rstrip("\n").split("\n") if line.strip()][-1:]
    if not footer or not FOOTER.match(footer[0]):
        checks.fail("man kvnupd's footer at 80 columns does not read cleanly: %r" % footer)

    return checks.report("man kvnupd: %d commands' usage lines looked for, %d failure(s)"
                         % (len(commands), len(checks.failures)))


if __name__ == "__main__":
    sys.exit(main())
