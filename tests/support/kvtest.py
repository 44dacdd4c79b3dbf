"""What the Python tests share: programs run with their output in a file,
and the checks a test makes and reports at its end.

A program's output goes to a file, never to a pipe: a Wine process that a
program starts keeps the streams it inherits, and a pipe it held would keep
the test waiting for good. Every run has a time limit.

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    import kvtest

    checks = kvtest.Checks()
    code, text = kvtest.run(["kvnupd", "pack", ...], "pack.log")
    checks.check("pack", code == 0, text)
    return checks.report("packed: %d failure(s)" % len(checks.failures))
"""
import os
import subprocess


def run_to_files(command, out, err=None, stdin=None, cwd=None, env=None, timeout=120):
    """Runs command with its standard output in the file out and its error in
    err (in out when None), its input from the file stdin (none when None);
    returns its exit code."""
    with open(out, "wb") as o, open(err or os.devnull, "wb") as e, open(stdin or os.devnull, "rb") as i:
        return subprocess.run(command, stdin=i, stdout=o, stderr=e if err else subprocess.STDOUT, cwd=cwd,
                              env=env, timeout=timeout).returncode


def run(command, log, cwd=None, env=None, timeout=120, encoding="utf-8"):
    """Runs command with its output and errors in the file log; returns its
    exit code and what it wrote, decoded (a byte the encoding lacks as
    U+FFFD)."""
    code = run_to_files(command, log, cwd=cwd, env=env, timeout=timeout)
    with open(log, "rb") as f:
        return code, f.read().decode(encoding, "replace")


class Checks:
    """The failures of one test, each with what was checked and what was
    seen; verbose prints every check as it is made."""

    def __init__(self, verbose=False):
        self.verbose = verbose
        self.failures = []

    def check(self, what, ok, detail=""):
        if self.verbose:
            print(("ok    " if ok else "FAIL  ") + what)
        if not ok:
            self.failures.append(what + ("\n" + detail if detail else ""))
        return ok

    def fail(self, what):
        self.check(what, False)

    def report(self, summary, prefix="FAILED: "):
        """Prints each failure, then the summary line; the exit code."""
        for f in self.failures:
            print(prefix + f)
        print(summary)
        return 1 if self.failures else 0
