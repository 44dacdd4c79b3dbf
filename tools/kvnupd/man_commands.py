#!/usr/bin/env python3
"""The part of kvnupd(1) that help2man cannot see: every subcommand's --help.

help2man reads `kvnupd --help` and `--version` alone; this writes a
help2man include file with a COMMANDS section holding the --help of each
subcommand, as kvnupd prints it, so the man page says what --help says; an
EXAMPLES section with the manual's worked example, as the manual has it
(a test runs those lines); and a SEE ALSO that names the manual where
`cmake --install` puts it.

    man_commands.py --kvnupd FILE --manual docs/kvnupd.md -o FILE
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


def worked_example(manual):
    """The first indented block under "## Building an update"."""
    lines, inside, block = open(manual, encoding="utf-8").read().split("\n"), False, []
    for line in lines:
        if line.startswith("## "):
            inside = line == "## Building an update"
            continue
        if not inside:
            continue
        if line.startswith("    "):
            block.append(line[4:])
        elif block and line.strip():
            break
        elif block:
            block.append("")
    while block and not block[-1]:
        block.pop()
    if not block:
        sys.exit("%s: no worked example under \"## Building an update\"" % manual)
    return "\n".join(block)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--kvnupd", required=True)
    p.add_argument("--manual", required=True)
    p.add_argument("-o", "--output", required=True)
    a = p.parse_args()
    out, queue = ["[COMMANDS]"], [[s] for s in subcommands(run_help(a.kvnupd, []))]
    while queue:
        command = queue.pop(0)
        text = run_help(a.kvnupd, command)
        out += ['.SS "kvnupd %s"' % " ".join(command), ".nf", roff(text), ".fi"]
        queue[0:0] = [command + [s] for s in subcommands(text)]
    out += ["[EXAMPLES]",
            "A German update from the project examples/update.toml and its strings, examples/german.txt, run from the",
            "checkout's root, as the manual's",
            "worked example has it:",
            ".PP", ".nf", roff(worked_example(a.manual)), ".fi",
            "[SEE ALSO]",
            "The manual, kvnupd.md (the worked example explained, the SOURCE syntax, code pages, signing and the",
            "release checklist), and the page for administrators, deploying.md: cmake --install puts both in",
            "share/doc/kvnupd beside share/man of this page (such as ~/.local/share/doc/kvnupd/kvnupd.md); in the",
            "sources and in the release archive they are docs/kvnupd.md and docs/deploying.md."]
    with open(a.output, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
