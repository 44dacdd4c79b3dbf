#!/usr/bin/env python3
"""The preview's promise, tried on generated projects: for a code page and
an image, random projects (generate.py) made by kvnupd make and run under
Wine through kvrun --check, which holds the run against the prediction and
the preview with kvnupd verify's own comparison, exact.

    campaign.py run --codepage N --image x86_64|i686 [--seeds A-B | --count N] [--seconds S]
                    [--corpus DIR] [--found DIR] [--shrink] [--summary FILE] TOOLS...
    campaign.py replay --codepage N --seed S --image x86_64|i686 TOOLS...
    campaign.py replay --case DIR --image x86_64|i686 TOOLS...
    campaign.py show --codepage N --seed S --out DIR --tables KVNUPD-CODEPAGES

TOOLS: --kvnupd, --tables (kvnupd-codepages), --kvrun, --runner
(scripts/wine-run.sh), --bare-x86_64, --bare-i686 (the bare images to make
from), --work DIR. It runs in the Wine environment of scripts/lib/wine-env.sh
(WINEPREFIX: the install folders are made in its drive C).

A case passes when kvnupd refuses it for its fault, or, without one, makes
it with the outcome the case calls for and kvrun's exit code is the
prediction's outcome (0 whole, 3 fails as predicted, 4 not whole as
predicted). Every case is named by its code page and seed, and a failing
one is printed with the command that replays it; with --shrink it is made
smaller, still failing the same way, and written as a corpus case into
--found. Cases of --corpus (folders of update.toml, strings.txt and
expect) are replayed first. Exit code 0 when every case passed. --summary
writes the run's figures as JSON for scripts: codepage, image, cases,
passed, failed (the failing cases' labels), seconds, outcomes (passed
cases by kind).
"""
import argparse
import json
import os
import shlex
import shutil
import subprocess
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import generate  # noqa: E402
import kvtest  # noqa: E402
from generate import Pair  # noqa: E402

# kvrun --check's exit codes (tools/kvrun), and kvnupd make's.
KVRUN_CODES = {0: "whole", 3: "fails as predicted", 4: "not whole as predicted", 5: "differs from the prediction",
               1: "could not check", 2: "could not start"}


def run_to_file(command, log, cwd=None, env=None, timeout=180):
    """Runs command with its output in the file log (never a pipe: a Wine
    helper would keep it open); its exit code, or None past the time."""
    try:
        return kvtest.run_to_files(command, log, cwd=cwd, env=env, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def read_prediction(path):
    """kvnupd's prediction (its form for scripts): {field: [values]}, the
    values unescaped, or None when the form is not whole."""
    fields = {}
    with open(path, "rb") as f:
        lines = f.read().decode("ascii").splitlines()
    if not lines or lines[0] != "kvnupd-prediction 1" or lines[-1] != "end":
        return None
    for line in lines:
        name, _, value = line.partition(" ")
        fields.setdefault(name, []).append(unescape(value))
    return fields


def unescape(value):
    if value == "\\-":
        return b""
    out, i = bytearray(), 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            e = value[i + 1]
            if e == "s":
                out += b" "
                i += 2
            elif e == "\\":
                out += b"\\"
                i += 2
            elif e == "x":
                out.append(int(value[i + 2:i + 4], 16))
                i += 4
            else:
                raise ValueError("unknown escape in the prediction: " + value)
        else:
            out += value[i].encode("ascii")
            i += 1
    return bytes(out)


class Tools:
    def __init__(self, a):
        # Absolute: kvnupd runs in each case's own folder.
        self.kvnupd, self.kvrun, self.runner = (os.path.abspath(p) if p else p for p in (a.kvnupd, a.kvrun, a.runner))
        self.bare = {"x86_64": a.bare_x86_64 and os.path.abspath(a.bare_x86_64),
                     "i686": a.bare_i686 and os.path.abspath(a.bare_i686)}
        self.tables = a.tables
        self.prefix = os.environ.get("WINEPREFIX", "")
        self.repertoires = {}

    def repertoire(self, codepage):
        if codepage not in self.repertoires:
            text = subprocess.run([self.tables, str(codepage)], stdout=subprocess.PIPE, check=True,
                                  stdin=subprocess.DEVNULL).stdout.decode("ascii")
            self.repertoires[codepage] = generate.Repertoire(codepage, text)
        return self.repertoires[codepage]


class Result:
    def __init__(self, ok, what, logs=()):
        self.ok, self.what, self.logs = ok, what, list(logs)
        self.kind = what.split(":")[0]


def unix_folder(prefix, folder):
    """The Unix folder of a Windows one on drive C; an existing folder is
    found whatever the case of its name, as Windows finds it."""
    path = os.path.join(prefix, "drive_c")
    for part in folder[3:].split("\\"):
        if not part:
            continue
        match = part
        if os.path.isdir(path):
            for entry in os.listdir(path):
                if entry.casefold() == part.casefold():
                    match = entry
                    break
        path = os.path.join(path, match)
    return path


def try_case(tools, files, want, image, work, codepage, run=True):
    """Makes the project of files in work and runs it (with run): a
    Result. want is ("refused", None) or ("made", OUTCOME). A case that
    breaks the harness itself fails as that case, with the traceback."""
    try:
        return make_and_run(tools, files, want, image, work, codepage, run)
    except Exception:  # noqa: BLE001 - any fault here is this case's
        log = os.path.join(work, "harness.log")
        os.makedirs(work, exist_ok=True)
        with open(log, "w", encoding="utf-8") as f:
            f.write(traceback.format_exc())
        return Result(False, "harness: the case could not be tried", [log])


def make_and_run(tools, files, want, image, work, codepage, run):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for name, data in files.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
    out, prediction = os.path.join(work, "out"), os.path.join(work, "prediction.txt")
    make_log = os.path.join(work, "make.log")
    env = dict(os.environ, LC_ALL="C.UTF-8")
    code = run_to_file([tools.kvnupd, "make", "update.toml", "-o", out, "--prediction", prediction], make_log,
                       cwd=work, env=env, timeout=120)
    if want[0] == "refused":
        if code == 1 and not os.path.exists(out) and not os.path.exists(prediction):
            return Result(True, "refused, as it must be")
        return Result(False, "not refused: kvnupd make exit %s for a project it must refuse" % code, [make_log])
    if code not in (0, 3, 4):
        return Result(False, "refused: kvnupd make exit %s for a valid project" % code, [make_log])
    fields = read_prediction(prediction) if os.path.exists(prediction) else None
    if fields is None:
        return Result(False, "no prediction: kvnupd make exit %s wrote no whole prediction" % code, [make_log])
    outcome = int(fields["outcome"][0])
    if outcome != code or int(want[1]) != code:
        return Result(False, "outcome: kvnupd make exit %s, prediction %s, where the project calls for %s"
                      % (code, outcome, want[1]), [make_log])
    if fields["codepage"][0] != str(codepage).encode():
        return Result(False, "code page: the prediction is for %s" % fields["codepage"][0].decode(), [make_log])
    if not run:
        return Result(True, "made: outcome %d" % outcome)

    folder = fields["install-dir"][0].decode("utf-8")
    if not folder[:3].upper() == "C:\\":
        return Result(False, "folder: the prediction's folder %r is not on drive C" % folder, [make_log])
    unix = unix_folder(tools.prefix, folder)
    # The first folder this case makes, removed after it.
    made = unix
    while not os.path.isdir(os.path.dirname(made)) and os.path.dirname(made) != made:
        made = os.path.dirname(made)
    made = made if not os.path.isdir(made) else None
    wine_env = dict(os.environ, KV_CODEPAGE=str(codepage))
    clear_log, run_log = os.path.join(work, "clear.log"), os.path.join(work, "run.log")
    try:
        # A Wine start that does nothing under load is started again by the
        # launcher (scripts/wine-run.sh), which says so: a try is made once.
        os.makedirs(unix, exist_ok=True)
        shutil.copy(os.path.join(out, "update.exe"), os.path.join(unix, "update.exe"))
        if fields["stf"][0] == b"yes":
            shutil.copy(os.path.join(out, "update.stf"), os.path.join(unix, "update.stf"))
        with open(os.path.join(unix, "update.inf"), "wb") as f:
            f.write(b"[update]\r\nrelease=2.5\r\n")
        clear = run_to_file([tools.runner, tools.kvrun, "--clear"], clear_log, env=wine_env)
        if clear != 0:
            return Result(False, "clear: kvrun --clear exit %s" % clear, [clear_log])
        code = run_to_file([tools.runner, tools.kvrun, "--check", "Z:" + prediction,
                            "Z:" + os.path.join(out, "preview.reg"), folder + "\\update.exe", "DoUpdate"],
                           run_log, env=wine_env)
    finally:
        # What the case made goes; a folder that was there keeps all but
        # the update's files.
        if made:
            shutil.rmtree(made, ignore_errors=True)
        else:
            for name in ("update.exe", "update.stf", "update.inf"):
                try:
                    os.remove(os.path.join(unix, name))
                except OSError:
                    pass
    if code == outcome:
        return Result(True, "ran: kvrun exit %d, %s" % (code, KVRUN_CODES[code]))
    return Result(False, "ran: kvrun exit %s (%s) where the prediction says %d"
                  % (code, KVRUN_CODES.get(code, "no end in its time"), outcome), [make_log, run_log])


# ---------------------------------------------------------------------------
# Cases from seeds, and from the corpus.

def seed_case(tools, codepage, seed, image, work, run=True):
    rep = tools.repertoire(codepage)
    case = generate.generate(codepage, seed, rep)
    return case, try_case(tools, generate.project_files(case, tools.bare[image]), generate.expected(case, rep),
                          image, work, codepage, run)


def read_expect(folder):
    fields = {}
    with open(os.path.join(folder, "expect"), encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, _, value = line.strip().partition(" ")
                fields[name] = value
    return fields


def corpus_case(tools, folder, image, work):
    """A kept case: its files, its image key added, and what it expects."""
    fields = read_expect(folder)
    codepage = int(fields["codepage"])
    files = {}
    for name in os.listdir(folder):
        if name != "expect":
            with open(os.path.join(folder, name), "rb") as f:
                files[name] = f.read()
    toml = files["update.toml"].split(b"\n", 1)
    files["update.toml"] = toml[0] + b"\nimage = " + generate.toml_text(tools.bare[image]).encode() + b"\n" + toml[1]
    want = ("refused", None) if fields["expect"] == "refused" else ("made", int(fields["expect"].split()[1]))
    return codepage, try_case(tools, files, want, image, work, codepage)


def write_corpus_case(case, rep, folder, why):
    os.makedirs(folder, exist_ok=True)
    for name, data in generate.project_files(case).items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    want = generate.expected(case, rep)
    with open(os.path.join(folder, "expect"), "w", encoding="utf-8") as f:
        f.write("# kept by tests/wine/campaign: %s\n" % why)
        f.write("codepage %d\nseed %d\n" % (case.codepage, case.seed))
        f.write("expect %s\n" % ("refused" if want[0] == "refused" else "made %d" % want[1]))


# ---------------------------------------------------------------------------
# Shrinking: smaller cases that fail the same way.

def smaller(case):
    """Cases one step smaller than case, the largest steps first."""
    import copy
    out = []

    def variant(change):
        c = copy.deepcopy(case)
        if change(c) is not False:
            out.append(c)

    if case.strings is not None:
        variant(lambda c: setattr(c, "strings", None))
        n = len(case.strings)
        for size in (n // 2, n // 4):
            if size:
                variant(lambda c, s=size: setattr(c, "strings", c.strings[:s]))
                variant(lambda c, s=size: setattr(c, "strings", c.strings[s:]))
        for i in range(n):
            variant(lambda c, i=i: c.strings.pop(i))
    if case.entries:
        variant(lambda c: setattr(c, "entries", []))
        for i in range(len(case.entries)):
            variant(lambda c, i=i: c.entries.pop(i))
    if generate.normal_folder(case.folder) != "C:\\K":
        variant(lambda c: setattr(c, "folder", "C:\\K"))
    for i, line in enumerate(case.strings or []):
        if isinstance(line, Pair):
            for part in ("name", "value"):
                tokens = getattr(line, part)
                cuts = [(0, len(tokens) // 2), (len(tokens) // 2, len(tokens))] if len(tokens) > 1 else []
                if len(tokens) <= 12:
                    cuts += [(j, j + 1) for j in range(len(tokens))]
                for first, last in cuts:
                    def cut(c, i=i, part=part, first=first, last=last):
                        tokens = getattr(c.strings[i], part)
                        if part == "name" and last - first == len(tokens):
                            return False
                        setattr(c.strings[i], part, tokens[:first] + tokens[last:])
                    variant(cut)
    for i, (table, name, value) in enumerate(case.entries):
        if len(value) > 1:
            variant(lambda c, i=i, t=table, n=name, v=value: c.entries.__setitem__(i, (t, n, v[:len(v) // 2])))
    variant(lambda c: setattr(c, "bom", False) if c.bom else False)
    variant(lambda c: setattr(c, "crlf", False) if c.crlf else False)
    return out


def shrink(tools, case, result, image, work, budget_s=300, tries=150):
    """The smallest case found that fails as result did."""
    rep = tools.repertoire(case.codepage)
    start = time.monotonic()
    progress = True
    while progress and tries > 0 and time.monotonic() - start < budget_s:
        progress = False
        for c in smaller(case):
            if tries <= 0 or time.monotonic() - start >= budget_s:
                break
            tries -= 1
            # A fault cut away is no longer the case that failed.
            if case.fault and generate.expected(c, rep)[0] != "refused":
                continue
            r = try_case(tools, generate.project_files(c, tools.bare[image]), generate.expected(c, rep),
                         image, work, c.codepage)
            if not r.ok and r.kind == result.kind:
                case, result, progress = c, r, True
                break
    return case, result


# ---------------------------------------------------------------------------

def seeds_of(text):
    first, _, last = text.partition("-")
    return range(int(first), int(last or first) + 1)


def show_failure(label, result, replay):
    print("FAILED: %s: %s" % (label, result.what))
    for log in result.logs:
        try:
            with open(log, "rb") as f:
                text = f.read().decode("utf-8", "replace")
        except OSError:
            continue
        lines = text.splitlines()
        tail = [l for l in lines if "differs:" in l or l.startswith("kvnupd:") or l.startswith("verdict:")]
        print("   %s:" % os.path.basename(log))
        for line in (tail or lines[-15:])[:25]:
            print("      " + line[:300])
    print("   replay: " + replay)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("command", choices=["run", "make", "replay", "show"])
    p.add_argument("--codepages")
    p.add_argument("--make-only", action="store_true")
    p.add_argument("--codepage", type=int)
    p.add_argument("--image", choices=["x86_64", "i686"], default="x86_64")
    p.add_argument("--seeds")
    p.add_argument("--seed", type=int)
    p.add_argument("--first-seed", type=int, default=1)
    p.add_argument("--count", type=int)
    p.add_argument("--seconds", type=float)
    p.add_argument("--case")
    p.add_argument("--corpus")
    p.add_argument("--found")
    p.add_argument("--shrink", action="store_true")
    p.add_argument("--summary")
    p.add_argument("--out")
    for tool in ("--kvnupd", "--tables", "--kvrun", "--runner", "--bare-x86_64", "--bare-i686", "--work"):
        p.add_argument(tool)
    a = p.parse_args()
    tools = Tools(a)
    # The command that replays a case alone, with this run's tools, in the
    # Wine environment of scripts/lib/wine-env.sh.
    tool_args = " ".join("--%s %s" % (o.replace("bare_", "bare-"), shlex.quote(os.path.abspath(getattr(a, o))))
                         for o in ("kvnupd", "tables", "kvrun", "runner", "bare_x86_64", "bare_i686", "work")
                         if getattr(a, o))
    replay = "python3 %s replay --codepage %%d --seed %%d --image %s %s" % (__file__, a.image, tool_args)

    if a.command == "show":
        rep = tools.repertoire(a.codepage)
        case = generate.generate(a.codepage, a.seed, rep)
        write_corpus_case(case, rep, a.out, "shown")
        print("%s: %s" % (a.out, generate.expected(case, rep)))
        return 0

    if a.command == "make":
        # kvnupd's side alone, without Wine: every refusal and outcome
        # checked on many more seeds than the runs can take.
        os.makedirs(a.work, exist_ok=True)
        work = os.path.join(a.work, "case")
        failed, n, started = 0, 0, time.monotonic()
        for codepage in (int(c) for c in a.codepages.split(",")):
            for seed in seeds_of(a.seeds):
                _, r = seed_case(tools, codepage, seed, "x86_64", work, run=False)
                n += 1
                if not r.ok:
                    failed += 1
                    show_failure("code page %d, seed %d" % (codepage, seed), r,
                                 replay.replace("replay", "replay --make-only", 1) % (codepage, seed))
        print("campaign: kvnupd make alone: %d cases in %d code pages, %d failed in %.0f s"
              % (n, len(a.codepages.split(",")), failed, time.monotonic() - started))
        return 1 if failed else 0

    if not a.make_only and not os.path.isdir(os.path.join(tools.prefix or "/nonexistent", "drive_c")):
        print("campaign: no Wine prefix (WINEPREFIX); run it in the environment of scripts/lib/wine-env.sh")
        return 2
    os.makedirs(a.work, exist_ok=True)
    work = os.path.join(a.work, "case")

    if a.command == "replay":
        if a.case:
            codepage, r = corpus_case(tools, a.case, a.image, work)
            label = "%s (code page %d, %s)" % (a.case, codepage, a.image)
        else:
            case, r = seed_case(tools, a.codepage, a.seed, a.image, work, run=not a.make_only)
            label = "code page %d, seed %d, %s" % (a.codepage, a.seed, a.image)
        print("%s: %s (files in %s)" % (label, r.what, work))
        for log in r.logs:
            print("== " + log)
            with open(log, "rb") as f:
                sys.stdout.write(f.read().decode("utf-8", "replace"))
        return 0 if r.ok else 1

    # run: the corpus first, then the seeds.
    counts = {"passed": 0, "failed": 0}
    by_outcome = {}
    failed = []
    started = time.monotonic()
    if a.corpus and os.path.isdir(a.corpus):
        for name in sorted(os.listdir(a.corpus)):
            folder = os.path.join(a.corpus, name)
            if not os.path.isfile(os.path.join(folder, "expect")):
                continue
            if int(read_expect(folder)["codepage"]) != a.codepage:
                continue
            _, r = corpus_case(tools, folder, a.image, work)
            label = "corpus case %s (code page %d, %s)" % (name, a.codepage, a.image)
            if r.ok:
                counts["passed"] += 1
                print("ok    %s: %s" % (label, r.what))
            else:
                counts["failed"] += 1
                failed.append(label)
                show_failure(label, r, "python3 %s replay --case %s --image %s %s"
                             % (__file__, os.path.abspath(folder), a.image, tool_args))
    seeds = seeds_of(a.seeds) if a.seeds else None
    seed = a.first_seed
    n = 0
    while True:
        if seeds is not None:
            if n >= len(seeds):
                break
            seed = seeds[n]
        elif (a.count is not None and n >= a.count) or (a.seconds is not None
                                                         and time.monotonic() - started >= a.seconds):
            break
        n += 1
        label = "code page %d, seed %d, %s" % (a.codepage, seed, a.image)
        case, r = seed_case(tools, a.codepage, seed, a.image, work)
        if r.ok:
            counts["passed"] += 1
            kind = "refused" if case.fault else r.what.split(",")[0]
            by_outcome[kind] = by_outcome.get(kind, 0) + 1
            print("ok    %s: %s" % (label, r.what), flush=True)
        else:
            counts["failed"] += 1
            failed.append(label)
            show_failure(label, r, replay % (a.codepage, seed))
            # A failure that does not come again is said so, and not kept.
            again = seed_case(tools, a.codepage, seed, a.image, work + "-again")[1] if a.shrink else r
            if again.ok:
                print("   it passed when tried again: not kept (a fault of the test bed?)")
            elif a.shrink and a.found:
                small, sr = shrink(tools, case, r, a.image, work + "-shrink")
                folder = os.path.join(a.found, "%d-%d" % (a.codepage, seed))
                write_corpus_case(small, tools.repertoire(a.codepage), folder, sr.what)
                print("   kept, made smaller: %s (%s)" % (folder, sr.what))
        seed += 1
    took = time.monotonic() - started
    print("campaign: code page %d, %s: %d cases, %d passed, %d failed in %.0f s (%s)"
          % (a.codepage, a.image, counts["passed"] + counts["failed"], counts["passed"], counts["failed"], took,
             ", ".join("%s %d" % kv for kv in sorted(by_outcome.items())) or "none run"))
    for label in failed:
        print("FAILED: " + label)
    if a.summary:
        # The run's figures for scripts (scripts/campaign.sh adds them up).
        with open(a.summary, "w") as f:
            json.dump({"codepage": a.codepage, "image": a.image, "cases": counts["passed"] + counts["failed"],
                       "passed": counts["passed"], "failed": failed, "seconds": round(took, 1),
                       "outcomes": by_outcome}, f)
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
