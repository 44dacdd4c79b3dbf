#!/usr/bin/env python3
"""Writes the release archive and its checksums: NAME.zip and SHA256SUMS.

    make_release.py --out DIR --name NAME --source DIR --comment TEXT PATH=FILE...

Each PATH=FILE puts FILE into the archive as NAME/PATH, in the order given,
and NAME/SHA256SUMS lists them all (PATH, from inside NAME) last. The
archive is the same bytes for the same files wherever and whenever it is
made: every entry has the time of SOURCE_DATE_EPOCH (else of the source's
last commit), no owner, Unix permissions that unpack as 0644 (0755 for a
.exe, which Wine and Windows users run) and no extra fields, and the
entries keep the order given. SHA256SUMS beside the archive lists the
archive alone, so that plain `sha256sum -c SHA256SUMS` checks a download.
"""
import argparse
import hashlib
import os
import subprocess
import sys
import time
import zipfile

SUMS = "SHA256SUMS"


def entry(name, stamp, mode):
    """A zip entry made on "Unix" with mode, so that unzip and Python's
    zipfile give the file those permissions; Windows reads no more than
    the name."""
    info = zipfile.ZipInfo(name, date_time=stamp)
    info.create_system = 3
    info.external_attr = (0o100000 | mode) << 16  # a regular file
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def source_date_epoch(source):
    given = os.environ.get("SOURCE_DATE_EPOCH")
    if given:
        return int(given)
    try:
        r = subprocess.run(["git", "-C", source, "log", "-1", "--format=%ct"], capture_output=True, text=True,
                           timeout=60)
    except OSError:
        r = None
    if r is None or r.returncode != 0 or not r.stdout.strip().isdigit():
        sys.exit("make_release.py: no time for the archive's entries: %s is no git checkout and "
                 "SOURCE_DATE_EPOCH is not set" % source)
    return int(r.stdout.strip())


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--name", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--comment", required=True)
    p.add_argument("files", nargs="+", metavar="PATH=FILE")
    a = p.parse_args()
    # A zip stores local time without a zone; the archive stores UTC, and
    # no time before 1980, the format's first year.
    stamp = time.gmtime(max(source_date_epoch(a.source), 315532800))[:6]
    members = []
    for item in a.files:
        path, _, file = item.partition("=")
        if not path or not file or path.startswith("/") or ".." in path.split("/") or path == SUMS:
            sys.exit("make_release.py: not PATH=FILE with a relative path (and not %s): %s" % (SUMS, item))
        members.append((path, file))

    os.makedirs(a.out, exist_ok=True)
    archive = os.path.join(a.out, a.name + ".zip")
    partial = archive + ".part"
    sums = ""
    with zipfile.ZipFile(partial, "w") as z:
        z.comment = a.comment.encode("ascii")
        for path, file in members:
            data = open(file, "rb").read()
            mode = 0o755 if path.lower().endswith(".exe") else 0o644
            z.writestr(entry(a.name + "/" + path, stamp, mode), data, compresslevel=9)
            sums += "%s  %s\n" % (hashlib.sha256(data).hexdigest(), path)
        z.writestr(entry(a.name + "/" + SUMS, stamp, 0o644), sums.encode("ascii"), compresslevel=9)
    os.replace(partial, archive)
    with open(os.path.join(a.out, SUMS), "w", newline="\n") as f:
        f.write("%s  %s\n" % (hashlib.sha256(open(archive, "rb").read()).hexdigest(), a.name + ".zip"))
    print("-- release: %s (%d bytes, %d files and their %s), %s" % (archive, os.path.getsize(archive), len(members),
                                                                    SUMS, SUMS))


if __name__ == "__main__":
    main()
