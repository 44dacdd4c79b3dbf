#!/usr/bin/python3
"""Turns the hyperfine results of bench/run.sh into one Markdown table."""
import json
import statistics
import sys

work, image_size, big_size, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]


def median(name):
    with open("%s/%s.json" % (work, name)) as f:
        return statistics.median(json.load(f)["results"][0]["times"])


rows = [("Image size, i686 update.exe without trailer", "%d bytes" % image_size, "18,020 bytes (original)",
         image_size / 18020)]
for label, ours, theirs, what in (
        ("Whole update run, shipped trailer", "run_ours", "run_theirs", "`wine reg import` of the same values"),
        ("Translation import, 5,000 strings", "import_ours", "import_theirs", "`wine reg import` of the same values")):
    a, b = median(ours), median(theirs)
    rows.append((label, "%.0f ms" % (a * 1000), "%.0f ms (%s)" % (b * 1000, what), a / b))
# The release image against the test build, each a whole run with the
# shipped trailer: the i686 image runs under user-mode emulation here.
a, b = median("run_i686"), median("run_ours")
rows.append(("Whole update run, i686 release image, **emulated** (qemu-i386, i386 Wine)", "%.0f ms" % (a * 1000),
             "%.0f ms (the x86_64 image under plain Wine)" % (b * 1000), a / b))
mb = big_size / 1e6
a, b = median("dump_ours"), median("dump_theirs")
rows.append(("`kvnupd stf dump`, %d MiB file" % (big_size >> 20), "%.0f MB/s" % (mb / a),
             "%.0f MB/s (`cksum`, a checksum pass over the same file)" % (mb / b), a / b))

print("| measure | ours | theirs | ratio (ours / theirs) |")
print("|---|---|---|---|")
for label, ours, theirs, ratio in rows:
    print("| %s | %s | %s | %.2f |" % (label, ours, theirs, ratio))
print()
print("Medians of %s runs each; for times and sizes a ratio below 1.0 favours ours, "
      "for the throughput row the ratio is of times too." % runs)
