#!/usr/bin/env python3
"""docs/kvnupd.md against kvnupd's own --help, both ways.

Runs `kvnupd --help` and the --help of every subcommand it lists (and of
theirs), and reads the options each one lists and its usage line. The
manual has a section per command, a heading with the command in backticks
(### `kvnupd pack`), whose option table names the options in backticks in
its first column, and whose synopsis, the first text in backticks that
begins with the command, gives its usage line. Every option a command's
--help lists must be in that command's table, and every option a table
lists must be in that command's --help; the options of the usage line and
of the synopsis must be the same. A section is needed for each command
that has options besides --help, and for each that has no subcommands.
--help itself is on every command and is not listed.

    manual_options.py --kvnupd FILE --manual FILE
"""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import kvtest  # noqa: E402

# "  -o,--output FILE REQUIRED   ..." or "  --id XX   ..." in an Options: block.
HELP_OPTION = re.compile(r"^  (-[A-Za-z0-9](?:,--[A-Za-z0-9][\w-]*)*|--[A-Za-z0-9][\w-]*(?:,--[A-Za-z0-9][\w-]*)*)")
HELP_SUBCOMMAND = re.compile(r"^  ([a-z][\w-]*)\s")
HEADING = re.compile(r"^(#+) .*`(kvnupd(?: [a-z][\w-]*)*)`")
MANUAL_OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z0-9][\w-]*)")
UNIVERSAL = {"-h", "--help"}


def read_help(kvnupd, command):
    """The options, the subcommands and the usage line (after "Usage: ")
    that `kvnupd COMMAND --help` lists."""
    r = subprocess.run([kvnupd] + command + ["--help"], capture_output=True, text=True, timeout=30)
    if r.returncode != 0:
        sys.exit("%s --help: exit code %d\n%s" % (" ".join(["kvnupd"] + command), r.returncode, r.stderr))
    options, subcommands, block, usage = set(), [], None, None
    for line in r.stdout.split("\n"):
        if line.startswith("Usage: "):
            usage = line[len("Usage: "):]
        if line and not line.startswith(" "):
            block = line.rstrip(":") if line.endswith(":") else None
            continue
        # Options may stand under "Options:" or a group title of their own.
        m = HELP_OPTION.match(line)
        if m and block not in (None, "Subcommands"):
            options.update(m.group(1).split(","))
        elif block == "Subcommands":
            m = HELP_SUBCOMMAND.match(line)
            if m:
                subcommands.append(m.group(1))
    return options - UNIVERSAL, subcommands, usage


def read_manual(path):
    """{command: options named in the first column of its section's tables},
    and {command: its synopsis as written, or None}."""
    sections, texts, current, level = {}, {}, None, 0
    for line in open(path, encoding="utf-8").read().split("\n"):
        if line.startswith("#"):
            m = HEADING.match(line)
            depth = len(line) - len(line.lstrip("#"))
            if m:
                current, level = m.group(2), depth
                sections.setdefault(current, set())
                texts.setdefault(current, [])
            elif current is not None and depth <= level:
                current = None
            continue
        if current is not None and not line.startswith("|"):
            texts[current].append(line)
        if current is not None and line.startswith("|"):
            cells = re.split(r"(?<!\\)\|", line)  # \| is a pipe inside a cell
            first = cells[1] if len(cells) > 2 else ""
            for code in re.findall(r"`([^`]*)`", first):
                sections[current].update(MANUAL_OPTION.findall(code))
    synopses = {}
    for name, lines in texts.items():
        m = re.search(r"`(%s(?: [^`]*)?)`" % re.escape(name), " ".join(lines))
        synopses[name] = m.group(1) if m else None
    return {k: v - UNIVERSAL for k, v in sections.items()}, synopses


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--kvnupd", required=True)
    p.add_argument("--manual", required=True)
    a = p.parse_args()
    manual, synopses = read_manual(a.manual)
    checks, commands, queue = kvtest.Checks(), {}, [[]]
    while queue:
        command = queue.pop(0)
        options, subcommands, usage = read_help(a.kvnupd, command)
        commands[" ".join(["kvnupd"] + command)] = (options, subcommands, usage)
        queue.extend(command + [s] for s in subcommands)

    for name, (options, subcommands, usage) in commands.items():
        if name not in manual:
            if options or not subcommands:
                checks.fail("%s (in kvnupd --help) has no section in %s: add a heading with `%s` and "
                                "a table of its options %s" % (name, a.manual, name, sorted(options)))
            continue
        for option in sorted(options - manual[name]):
            checks.fail("%s --help lists %s, which the section `%s` of %s does not" % (name, option, name, a.manual))
        for option in sorted(manual[name] - options):
            checks.fail("%s lists %s for `%s`, which %s --help does not" % (a.manual, option, name, name))
        if usage is None or subcommands:
            continue
        if synopses[name] is None:
            checks.fail("the section `%s` of %s gives no synopsis (`%s ...`)" % (name, a.manual, name))
            continue
        # The synopsis is the usage line, word for word.
        checks.check("the synopsis of `%s` in %s is %s --help's usage line" % (name, a.manual, name),
                     synopses[name] == usage, "manual: %s\nhelp:   %s" % (synopses[name], usage))
    for name in sorted(set(manual) - set(commands)):
        checks.fail("%s has a section `%s`, which is no command kvnupd --help lists" % (a.manual, name))

    checked = sum(len(o) for o, _, _ in commands.values())
    return checks.report("%d commands, %d options checked against %s: %d failure(s)"
                         % (len(commands), checked, a.manual, len(checks.failures)))


if __name__ == "__main__":
    sys.exit(main())
