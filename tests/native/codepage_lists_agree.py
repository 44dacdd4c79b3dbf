#!/usr/bin/env python3
"""kvnupd's code pages and scripts/lib/codepage-locale.sh's agree: every code
page kvnupd takes has a locale for Wine to run it in (try.sh and the Wine
tests of other code pages take them from the script), and the script names
none that kvnupd refuses.

    codepage_lists_agree.py --kvnupd KVNUPD --script scripts/lib/codepage-locale.sh --work DIR
"""
import argparse
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import kvtest  # noqa: E402


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--kvnupd", required=True)
    p.add_argument("--script", required=True)
    p.add_argument("--work", required=True)
    a = p.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    checks = kvtest.Checks()

    # kvnupd names the code pages it knows when it is given one it does not.
    code, text = kvtest.run([a.kvnupd, "stf", "build", "-", "--codepage", "1", "-o",
                             os.path.join(a.work, "out.stf")], os.path.join(a.work, "kvnupd.log"))
    known = text.split("knows", 1)[1] if "knows" in text else ""
    kvnupd_pages = sorted(int(n) for n in re.findall(r"\b(\d+) \(", known))
    checks.check("kvnupd refuses code page 1 and names the ones it knows", code != 0 and kvnupd_pages, text)

    code, text = kvtest.run(["bash", a.script, "--list"], os.path.join(a.work, "script.log"))
    script_pages = sorted(int(line.split()[0]) for line in text.splitlines() if line.strip())
    checks.check("codepage-locale.sh --list", code == 0 and script_pages, text)

    checks.check("the same code pages", kvnupd_pages == script_pages,
                 "kvnupd: %s\ncodepage-locale.sh: %s" % (kvnupd_pages, script_pages))
    return checks.report("code pages: kvnupd %d, codepage-locale.sh %d, %d failure(s)"
                         % (len(kvnupd_pages), len(script_pages), len(checks.failures)))


if __name__ == "__main__":
    sys.exit(main())
