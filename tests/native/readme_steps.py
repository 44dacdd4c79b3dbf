#!/usr/bin/env python3
"""The manual's "Building an update" steps (docs/kvnupd.md), run as they stand.

Installs kvnupd with `cmake --install` into a scratch prefix, puts that
prefix's bin first on PATH, points HOME and TMPDIR at scratch folders, and
runs the shell code of the section (its indented or fenced code blocks) with
bash -eu -o pipefail from the checkout's root: every command must succeed.
The output lines the page shows (comment lines "#   ...") must appear in
what the commands print, the install must copy the files given with
--installs and no other (kvnupd alone by default), and the checkout must
have no file more or changed afterwards.

    readme_steps.py --source DIR --build DIR --work DIR [--readme FILE] [--installs PATH]... [--needs FILE]...

KVNUPD_UNDER_TEST names another kvnupd to install in place of the build's
(an older one, to see which steps it fails). Exits with 77 (skipped) when a
file given with --needs is missing.
"""
import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import kvtest  # noqa: E402

SECTION = "Building an update"
MANUAL = os.path.join("docs", "kvnupd.md")  # where the section lives, from the checkout's root


def section_code(readme):
    """The shell code of the section: its indented and fenced code blocks."""
    lines = open(readme, encoding="utf-8").read().split("\n")
    try:
        start = lines.index("## " + SECTION) + 1
    except ValueError:
        sys.exit("%s has no section \"## %s\"" % (readme, SECTION))
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("## ")), len(lines))
    blocks, block, fenced, previous_blank = [], None, False, True
    for line in lines[start:end]:
        if fenced:
            if line.startswith("```"):
                if block is not None:
                    blocks.append(block)
                block, fenced = None, False
            elif block is not None:
                block.append(line)
            continue
        if line.startswith("```"):
            if block is not None:
                blocks.append(block)
            language = line[3:].strip()
            fenced = True
            # Another language's block (cmd.exe, PowerShell) is read past.
            block = [] if language in ("", "sh", "bash", "shell") else None
            continue
        if line.startswith("    ") and (block is not None or previous_blank):
            if block is None:
                block = []
            block.append(line[4:])
        elif line.strip() == "" and block is not None:
            block.append("")
        elif block is not None:
            blocks.append(block)
            block = None
        previous_blank = line.strip() == ""
    if block is not None:
        blocks.append(block)
    return ["\n".join(b).strip("\n") for b in blocks if any(x.strip() for x in b)]


def shown_output(code):
    """The output the page shows: the comment lines right below a command."""
    shown = []
    for block in code:
        below_command = False
        for line in block.split("\n"):
            if line.startswith("#") and below_command:
                shown.append(line[1:].strip())
            else:
                below_command = line.strip() != "" and not line.startswith("#")
    return shown


def git_state(source):
    """The checkout's changed and untracked files, or None without git."""
    try:
        r = subprocess.run(["git", "-C", source, "status", "--porcelain", "--untracked-files=all"],
                           capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return r.stdout if r.returncode == 0 else None


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--source", required=True)
    p.add_argument("--build", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--readme")
    p.add_argument("--installs", action="append", default=[])
    p.add_argument("--needs", action="append", default=[])
    a = p.parse_args()
    source = os.path.abspath(a.source)
    readme = a.readme or os.path.join(source, MANUAL)
    expected = sorted(a.installs or ["bin/kvnupd"])
    for need in a.needs:
        if not os.path.exists(need):
            print("skipped: %s is missing (the steps use it; build its preset first)" % need)
            return 77

    shutil.rmtree(a.work, ignore_errors=True)
    prefix, home, tmp = (os.path.join(a.work, x) for x in ("prefix", "home", "tmp"))
    for d in (home, tmp):
        os.makedirs(d)
    checks = kvtest.Checks()

    other = os.environ.get("KVNUPD_UNDER_TEST")
    if other:
        os.makedirs(os.path.join(prefix, "bin"))
        shutil.copy(other, os.path.join(prefix, "bin", "kvnupd"))
    else:
        r = subprocess.run(["cmake", "--install", a.build, "--prefix", prefix], capture_output=True, text=True,
                           timeout=120)
        if r.returncode != 0:
            checks.fail("cmake --install failed:\n" + r.stdout + r.stderr)
        installed = sorted(os.path.relpath(os.path.join(d, f), prefix)
                           for d, _, files in os.walk(prefix) for f in files)
        if installed != expected:
            checks.fail("cmake --install should copy %s alone; it copied %s" % (expected, installed))

    env = dict(os.environ)
    env.pop("KVNUPD_UNDER_TEST", None)
    env["PATH"] = os.path.join(prefix, "bin") + os.pathsep + env.get("PATH", "")
    env["HOME"] = home
    env["TMPDIR"] = tmp
    found = shutil.which("kvnupd", path=env["PATH"])
    if found != os.path.join(prefix, "bin", "kvnupd"):
        checks.fail("kvnupd on PATH is %s, not the installed one" % found)

    code = section_code(readme)
    if not code:
        checks.fail("the section \"%s\" has no code" % SECTION)
    script = os.path.join(a.work, "steps.sh")
    with open(script, "w", encoding="utf-8") as f:
        f.write("set -euo pipefail\nPS4='+ step: '\nset -x\n" + "\n\n".join(code) + "\n")

    before = git_state(source)
    r = subprocess.run(["bash", script], cwd=source, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                       text=True, timeout=240)
    after = git_state(source)
    if r.returncode != 0:
        trace = [line for line in r.stderr.splitlines() if line.startswith("+ step: ")]
        checks.fail("a step failed (exit code %d): %s\n-- stdout:\n%s-- stderr:\n%s"
                        % (r.returncode, trace[-1][8:] if trace else "?", r.stdout, r.stderr))
    else:
        printed = {line.strip() for line in r.stdout.splitlines()}
        for shown in shown_output(code):
            if shown not in printed:
                checks.fail("%s shows \"%s\", which the steps did not print:\n%s" % (readme, shown, r.stdout))
    if before is None:
        print("note: no git checkout at %s: its files were not compared" % source)
    elif before != after:
        checks.fail("the steps left files in the checkout:\n" + after)

    return checks.report("%s \"%s\": %d code block(s), %d failure(s)" % (readme, SECTION, len(code), len(checks.failures)))


if __name__ == "__main__":
    sys.exit(main())
