#!/usr/bin/env python3
"""Writes the release archive and its checksums: NAME.zip and SHA256SUMS.

    make_release.py --out DIR --name NAME --source DIR --comment TEXT PATH=FILE...

Each PATH=FILE puts FILE into the archive as NAME/PATH, in the order given.
The archive is the same bytes for the same files wherever and whenever it is
made: every entry has the time of SOURCE_DATE_EPOCH (else of the source's
last commit), no owner, no permissions beyond the defaults and no extra
fields, and the entries keep the order given. SHA256SUMS lists the archive,
then every file in it as unpacked (NAME/PATH), for sha256sum -c.
"""
import argparse
import hashlib
import os
import subprocess
import sys
import time
import zipfile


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
        if not path or not file or path.startswith("/") or ".." in path.split("/"):
            sys.exit("make_release.py: not PATH=FILE with a relative path: %s" % item)
        members.append((a.name + "/" + path, file))

    os.makedirs(a.out, exist_ok=True)
    archive = os.path.join(a.out, a.name + ".zip")
    partial = archive + ".part"
    sums = []
    with zipfile.ZipFile(partial, "w") as z:
        z.comment = a.comment.encode("ascii")
        for name, file in members:
            data = open(file, "rb").read()
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 0  # MS-DOS and Windows: no Unix owner or mode
            info.external_attr = 0
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data, compresslevel=9)
            sums.append((hashlib.sha256(data).hexdigest(), name))
    os.replace(partial, archive)
    sums.insert(0, (hashlib.sha256(open(archive, "rb").read()).hexdigest(), a.name + ".zip"))
    with open(os.path.join(a.out, "SHA256SUMS"), "w", newline="\n") as f:
        f.writelines("%s  %s\n" % entry for entry in sums)
    print("-- release: %s (%d bytes, %d files), SHA256SUMS" % (archive, os.path.getsize(archive), len(members)))


if __name__ == "__main__":
    main()
