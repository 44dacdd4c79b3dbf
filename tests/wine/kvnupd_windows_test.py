#!/usr/bin/env python3
"""kvnupd.exe as people run it on Windows, against the Linux build.

Runs the Windows build under Wine, each case beside the same command of the
Linux build, and compares what they write: arguments and file names outside
ASCII (taken from the wide command line), Windows paths with backslashes
and spaces, relative and absolute, wildcard characters kept as text, "-"
for standard input and output through real files and through pipes between
two Windows programs (cmd.exe's > and |), where not a byte may change;
make of a project named outside ASCII, into a new folder and over what it
made, and refused, the folder as it was, where a read-only file may not be
replaced. Then
its messages: UTF-8 bytes to a file, characters to a console. A Wine
console on a pseudo-terminal shows what the program handed it, in UTF-8; a
program that wrote UTF-8 bytes to the console would show other letters
there (the console's code page is not UTF-8).

    kvnupd_windows_test.py --linux KVNUPD --windows KVNUPD.EXE --runner WINE-RUN --image update-bare.exe --work DIR

Needs the Wine session of scripts/lib/wine-env.sh (KV_WINE32_BIN, WINEPREFIX).
"""
import argparse
import os
import pty
import re
import select
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import kvtest  # noqa: E402

FOLDER = "Größe Ω Ordner"             # a folder with spaces and letters outside ASCII
SOURCE = "Übersetzung ü.txt"
SOURCE_TEXT = ("# Deutsch\n#@id=DE\nSTR_OPEN=Öffnen…\nSTR_SIZE=Größe\nSTR_HINT=Zeile eins\\nZeile zwei\n"
               "Folder=C:\\\\Programme\\\\Kelvane\n")


def windows_path(path):
    """The Windows name of a Unix path under Wine: the Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    p = argparse.ArgumentParser()
    for option in ("--linux", "--windows", "--runner", "--image", "--work"):
        p.add_argument(option, required=True)
    a = p.parse_args()
    a.linux, a.windows, a.image = (os.path.abspath(x) for x in (a.linux, a.windows, a.image))
    if "KV_WINE32_BIN" not in os.environ:
        sys.exit("no Wine environment: run the tests through scripts/test.sh, or after "
                 "'. scripts/lib/wine-env.sh; kv_wine_start PREFIX'")
    wine = os.path.join(os.environ["KV_WINE32_BIN"], "wine")
    # kvnupd.exe as wine would start it, but a 32-bit one in one process
    # start, and started again when Wine failed to start it, never taken
    # for its own exit code (scripts/wine-run.sh).
    start = ["/bin/bash", a.runner, a.windows]
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(os.path.join(a.work, FOLDER))
    os.chdir(a.work)
    shutil.copy(a.image, os.path.join(FOLDER, "bare image.exe"))
    with open(os.path.join(FOLDER, SOURCE), "w", encoding="utf-8") as f:
        f.write(SOURCE_TEXT)
    with open("star.txt", "w") as f:
        f.write("a file that a wildcard would find\n")
    checks = kvtest.Checks(verbose=True)
    check = checks.check

    def run(command, name, stdin=None):
        """Runs with standard output and error in files; returns (exit code,
        stdout, stderr)."""
        out, err = name + ".out", name + ".err"
        code = kvtest.run_to_files(command, out, err, stdin=stdin)
        return code, open(out, "rb").read(), open(err, "rb").read()

    def unix_path(arg):
        """The same argument for the Linux build: its paths with slashes."""
        if arg.startswith("Z:\\"):
            return arg[2:].replace("\\", "/")
        return arg.replace("\\", "/") if FOLDER in arg else arg

    def linux(args, name, stdin=None):
        return run([a.linux] + [unix_path(x) for x in args], "linux-" + name, stdin)

    def windows(args, name, stdin=None):
        return run(start + args, "windows-" + name, stdin)

    def same_output(what, args, output, stdin=None):
        """The command on both sides; output: the file it writes, or None
        for standard output."""
        results = {}
        for side, runner in (("linux", linux), ("windows", windows)):
            target = None
            if output:
                target = output.replace("@", side)
                if os.path.exists(target.replace("\\", "/")):
                    os.remove(target.replace("\\", "/"))
            code, out, err = runner([x.replace("@OUT@", target or "-") for x in args], what, stdin)
            data = open(target.replace("\\", "/"), "rb").read() if output and os.path.exists(
                target.replace("\\", "/")) else out
            results[side] = (code, data, err)
        lc, ld, le = results["linux"]
        wc, wd, we = results["windows"]
        check(what + ": exit code 0 on both", lc == 0 and wc == 0,
              "Linux %d: %r\nWindows %d: %r" % (lc, le, wc, we))
        check(what + ": the same %d bytes" % len(ld), ld == wd and len(ld) > 0,
              "Linux %d bytes, Windows %d bytes; Windows: %r" % (len(ld), len(wd), wd[:200]))
        return wd

    source_rel = FOLDER + "\\" + SOURCE
    # Paths as Windows users type them: relative with backslashes, and
    # absolute on a drive; names with spaces and letters outside ASCII.
    same_output("stf build, relative Windows paths", ["stf", "build", source_rel, "-o", "@OUT@"],
                FOLDER + "\\@ Größe.stf")
    same_output("stf build, an absolute Windows path", ["stf", "build", windows_path(source_rel.replace("\\", "/")),
                                                        "-o", "@OUT@"], FOLDER + "\\@ absolute.stf")
    stf = same_output("stf build from standard input to standard output (binary: no CR)",
                      ["stf", "build", "-", "-o", "@OUT@"], None, stdin=os.path.join(FOLDER, SOURCE))
    check("the update.stf holds its line feed as it is", b"Zeile eins\nZeile zwei" in stf and b"\r" not in stf,
          repr(stf))
    with open(os.path.join(FOLDER, "übersetzung.stf"), "wb") as f:
        f.write(stf)
    dump = same_output("stf dump of a file named outside ASCII to standard output",
                       ["stf", "dump", FOLDER + "\\übersetzung.stf"], None)
    check("the dump is UTF-8 with LF line ends", "STR_SIZE=Größe\n".encode() in dump and b"\r" not in dump, repr(dump))
    packed = same_output("pack to standard output (binary: no CR)",
                         ["pack", FOLDER + "\\bare image.exe", "-o", "@OUT@", "--import-translation",
                          "--default", "Def_WndCaption=Selbst-extrahierendes Archiv", "--setting", "Farbe=blau"], None)
    check("the packed image holds no CR the bare image lacks",
          packed.count(b"\r") == open(a.image, "rb").read().count(b"\r"))
    with open("update.exe", "wb") as f:
        f.write(packed)
    same_output("wildcards are text: --setting Files=*.txt", ["pack", FOLDER + "\\bare image.exe", "-o", "@OUT@",
                                                              "--setting", "Files=*.txt", "--setting", "Any=?"],
                "@ wildcards.exe")
    inspected = same_output("inspect shows the wildcards as given", ["inspect", "windows wildcards.exe"], None)
    check("inspect: Files = *.txt and Any = ?", b"Files = *.txt" in inspected and b"Any = ?" in inspected,
          inspected.decode("utf-8", "replace"))
    same_output("preview with --install-dir as Windows names it and an update.stf named outside ASCII",
                ["preview", "update.exe", "--install-dir", "C:\\Program Files\\Kelvane Größe",
                 "--stf", FOLDER + "\\übersetzung.stf", "-o", "@OUT@"], FOLDER + "\\@ preview.reg")

    # make: a project named outside ASCII, its paths relative to its
    # folder, made by each side into a folder of its own, then again over
    # what it made; on Windows a read-only file there may not be replaced,
    # and then the folder stays as it was.
    with open(os.path.join(FOLDER, "projekt ü.toml"), "w", encoding="utf-8") as f:
        f.write("codepage = 1252\nimage = 'bare image.exe'\nstrings = '%s'\n[settings]\nFarbe = \"blau\"\n"
                "[preview]\ninstall-dir = 'C:\\Program Files\\Kelvane Größe'\n" % SOURCE)

    def made(folder):
        return {name: open(os.path.join(folder, name), "rb").read() for name in sorted(os.listdir(folder))} \
            if os.path.isdir(folder) else None

    for attempt in ("make", "make over the files it made"):
        codes = []
        for side, runner in (("linux", linux), ("windows", windows)):
            code, _, err = runner(["make", FOLDER + "\\projekt ü.toml", "-o", "%s made" % side], "make-" + side)
            codes.append((code, err))
        linux_files, windows_files = made("linux made"), made("windows made")
        check(attempt + ": exit code 0 on both", codes == [(0, b""), (0, b"")], repr(codes))
        check(attempt + ": the same update.stf, update.exe and preview.reg",
              windows_files == linux_files and sorted(linux_files or {}) == ["preview.reg", "update.exe", "update.stf"],
              "Linux: %r\nWindows: %r" % (sorted(linux_files or {}), sorted(windows_files or {})))
    os.chmod(os.path.join("windows made", "preview.reg"), 0o444)
    before = made("windows made")
    code, _, err = windows(["make", FOLDER + "\\projekt ü.toml", "-o", "windows made", "--warnings-as-errors"],
                           "make-read-only")
    os.chmod(os.path.join("windows made", "preview.reg"), 0o644)
    check("make over a read-only preview.reg: exit code 1, the folder as it was",
          code == 1 and b"preview.reg: " in err and b"read-only" in err and made("windows made") == before,
          "exit code %d: %r; files %r" % (code, err, sorted(made("windows made") or {})))

    # Pipes between two Windows programs, through cmd.exe: whatever a CR
    # would break (a checksum, a length, an image) breaks the second
    # program. The batch file is ASCII; the names come in the environment,
    # as Unicode.
    environment = dict(os.environ, KVNUPD=windows_path(a.windows), SOURCE=source_rel, FOLDER=FOLDER)
    piped = [
        ("stf build | stf dump -", '"%KVNUPD%" stf build "%SOURCE%" -o - | "%KVNUPD%" stf dump - -o "%FOLDER%\\piped dump.txt"',
         "'{k}' stf build '{f}/{s}' -o - | '{k}' stf dump - -o '{f}/piped dump.txt'", "piped dump.txt"),
        ("pack -o - | pack -", '"%KVNUPD%" pack "%FOLDER%\\bare image.exe" -o - --setting X=1 | '
                               '"%KVNUPD%" pack - -o "%FOLDER%\\piped.exe" --setting Y=2',
         "'{k}' pack '{f}/bare image.exe' -o - --setting X=1 | '{k}' pack - -o '{f}/piped.exe' --setting Y=2",
         "piped.exe"),
    ]
    for what, windows_line, linux_line, result in piped:
        result = os.path.join(FOLDER, result)
        with open("pipe.cmd", "w", newline="\r\n") as f:
            f.write("@echo off\n" + windows_line + "\nexit /b %errorlevel%\n")
        code = kvtest.run_to_files([wine, "cmd", "/c", "pipe.cmd"], "windows-pipe.out", env=environment)
        windows_bytes = open(result, "rb").read() if os.path.exists(result) else b""
        if os.path.exists(result):
            os.remove(result)
        lcode, _, lerr = run(["bash", "-o", "pipefail", "-c",
                              linux_line.format(k=a.linux, f=FOLDER, s=SOURCE)], "linux-pipe")
        linux_bytes = open(result, "rb").read() if os.path.exists(result) else b""
        check("a pipe between two kvnupd.exe (%s): the same %d bytes as on Linux" % (what, len(linux_bytes)),
              code == 0 and lcode == 0 and windows_bytes == linux_bytes and len(windows_bytes) > 0,
              "Windows %d: %r\nLinux %d: %r" % (code, open("windows-pipe.out", "rb").read(), lcode, lerr))

    # Messages to a file: UTF-8, the name as given.
    missing = FOLDER + "\\fehlt ü.txt"
    code, out, err = windows(["stf", "build", missing, "-o", "x.stf"], "message-to-file")
    check("a message to a file is UTF-8 and names the path as given",
          code == 1 and err.startswith(("kvnupd: " + missing + ": ").encode()), repr(err))
    code, out, err = windows(["stf", "build", SOURCE, "--bogus-ö"], "usage-to-file")
    check("a usage error to a file is UTF-8", code == 2 and "unknown option \"--bogus-ö\"".encode() in err, repr(err))

    # A file that cannot be read: the cause alone, in the same words as on
    # Linux (the path as each was given).
    for what, args in (("a missing source", ["stf", "build", FOLDER + "\\fehlt.txt", "-o", "x.stf"]),
                       ("a missing update.stf", ["stf", "dump", FOLDER + "\\fehlt.stf"]),
                       ("a missing image", ["inspect", FOLDER + "\\fehlt.exe"]),
                       ("a folder", ["stf", "dump", FOLDER])):
        lcode, _, lerr = linux(args, "read-error")
        wcode, _, werr = windows(args, "read-error")
        given = args[2] if args[0] == "stf" else args[1]
        expected = lerr.replace(unix_path(given).encode(), given.encode())
        check("a read error, %s: the cause alone, as on Linux" % what,
              lcode == 1 and wcode == 1 and werr.replace(b"\r\n", b"\n") == expected and b"more than" not in werr,
              "Linux: %r\nWindows: %r" % (lerr, werr))

    # A console: a Wine console on a pseudo-terminal (stdin, stdout and
    # stderr), which writes the characters it is given to the terminal in
    # UTF-8. Escape sequences and cursor moves are the console's drawing.
    def on_console(args, name):
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.execv(start[0], start + args)
            finally:
                os._exit(127)
        shown, status, end = b"", None, time.time() + 120
        while time.time() < end and status is None:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                try:
                    shown += os.read(fd, 65536)
                except OSError:
                    pass
            done, st = os.waitpid(pid, os.WNOHANG)
            if done:
                status = os.waitstatus_to_exitcode(st)
        while select.select([fd], [], [], 0.5)[0]:
            try:
                more = os.read(fd, 65536)
            except OSError:
                break
            if not more:
                break
            shown += more
        os.close(fd)
        if status is None:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        open(name + ".tty", "wb").write(shown)
        text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\s", b"", shown)
        return status, text.decode("utf-8", "replace")

    def bare(text):
        return re.sub(r"\s", "", text)

    console_cases = [
        # (what, arguments, exit code, text that must be shown, text that shows UTF-8 read as another code page)
        ("a message with a name outside ASCII", ["stf", "build", missing, "-o", "x.stf"], 1,
         "kvnupd: " + missing + ":", "Ã"),
        ("stf dump (UTF-8 text)", ["stf", "dump", FOLDER + "\\übersetzung.stf"], 0, "STR_SIZE=Größe", "Ã"),
        ("preview (text in code page 1252)", ["preview", "update.exe", "--install-dir", "C:\\Kelvane",
                                              "--stf", FOLDER + "\\übersetzung.stf"], 0,
         '"STR_SIZE"="Größe"', "Ã"),
    ]
    for what, args, expected_code, expected, garbled in console_cases:
        status, shown = on_console(args, "console-" + what.split()[0])
        check("to a console, %s: shown as characters" % what,
              status == expected_code and bare(expected) in shown and garbled not in shown,
              "exit %s; shown: %s" % (status, shown))

    return checks.report("kvnupd.exe on Windows: %d failure(s)" % len(checks.failures))


if __name__ == "__main__":
    sys.exit(main())
