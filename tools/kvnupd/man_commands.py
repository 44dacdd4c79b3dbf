#!/usr/bin/env python3
"""The part of kvnupd(1) that help2man cannot see: every subcommand's --help.

help2man reads `kvnupd --help` and `--version` alone; this writes a
help2man include file with a COMMANDS section holding the --help of each
subcommand, as kvnupd prints it, so the man page says what --help says.

    man_commands.py --kvnupd FILE -o FILE
"""
import argparse
import re
import subprocess
import sys


def run_help(kvnupd, command):
    r = subprocess.run([kvnupd] + command + ["--help"], capture_output=True, text=True, timeout=30)
    if r.returncode != 0:
        sys.exit("kvnupd %s --help: exit code %d" % (" ".join(command), r.returncode))
    return r.stdout


def subcommands(text):
    names, block = [], None
    for line in text.split("\n"):
        if line and not line.startswith(" "):
            block = line
        elif block == "Subcommands:":
            m = re.match(r"^  ([a-z][\w-]*)\s", line)
            if m:
                names.append(m.group(1))
    return names


def roff(text):
    """Text shown as it is: backslashes escaped, no line read as a request."""
    lines = []
    for line in text.rstrip("\n").split("\n"):
        line = line.replace("\\", "\\e")
        lines.append("\\&" + line if line.startswith((".", "'")) else line)
    return "\n".join(lines)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--kvnupd", required=True)
    p.add_argument("-o", "--output", required=True)
    a = p.parse_args()
    out, queue = ["[COMMANDS]"], [[s] for s in subcommands(run_help(a.kvnupd, []))]
    while queue:
        command = queue.pop(0)
        text = run_help(a.kvnupd, command)
        out += ['.SS "kvnupd %s"' % " ".join(command), ".nf", roff(text), ".fi"]
        queue[0:0] = [command + [s] for s in subcommands(text)]
    out += ["[SEE ALSO]",
            "The manual, docs/kvnupd.md in the sources and in the release archive:",
            "the worked example, the SOURCE syntax, code pages, signing and the release checklist."]
    with open(a.output, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
