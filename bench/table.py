#!/usr/bin/env python3
"""Prints the tables of bench/run.sh from the hyperfine results in a directory:
ratios of medians, our time / the peer's time (below 1 is ahead)."""
import json
import os
import sys

results, load = sys.argv[1], sys.argv[2]
KINDS = ["text", "binary", "log"]


def times(name):
    path = os.path.join(results, name + ".json")
    if not os.path.exists(path):
        return None
    ours, peer = json.load(open(path))["results"]
    return ours["median"], peer["median"]


def ratio(name):
    t = times(name)
    return "%.2f" % (t[0] / t[1]) if t else "—"


def shrunk_decoder_peer():
    used = {}
    for kind in KINDS:
        path = os.path.join(results, "Shrunk-peer-" + kind)
        if os.path.exists(path):
            used[kind] = "7zz" if "7zz" in open(path).read() else "unzip"
    odd = [k for k, v in used.items() if v == "7zz"]
    return "`unzip`" if not odd else "`unzip` (`7zz` on %s, which unzip refuses)" % ", ".join(odd)


ROWS = [
    ("Stored", "`zip -0`", "`unzip`"),
    ("Shrunk", "`compress -b 13`", None),
    ("Scrunched", "`compress -b 13`", "`compress -d`"),
    ("Mashed", "`compress -b 10`", "`compress -d`"),
    ("Imploded", "`gzip -6`", "`unzip`"),
    ("Huffed", "`gzip -6`", "`gzip -d`"),
]

print("Whole process, median of the runs, our time / peer time (below 1 is ahead); %s.\n" % load)
print("| method | encode vs peer | text | binary | log | decode vs peer | text | binary | log |")
print("|---|---|---|---|---|---|---|---|---|")
for method, encoder, decoder in ROWS:
    enc = [ratio("%s-enc-%s" % (method, k)) for k in KINDS]
    dec = [ratio("%s-dec-%s" % (method, k)) for k in KINDS]
    print("| %s | %s | %s | %s | %s |" % (method, encoder, " | ".join(enc), decoder or shrunk_decoder_peer(),
                                         " | ".join(dec)))

print("\n| case | peer | ours (ms) | peer (ms) | ratio |")
print("|---|---|---|---|---|")
for name, case, peer in [
        ("replace", "replace one entry of a 1,000-entry archive", "`zip`"),
        ("add", "add 1,000 small files (1-4 KB) to a new archive", "`zip`"),
        ("add-stored", "the same, Stored (`-et`)", "`zip -0`"),
        ("chains-implode", "Implode encoder, generated: 8 MB of random letters a and b (long chains)", "`gzip -6`"),
        ("chains-huff", "Huff encoder, the same generated input", "`gzip -6`"),
        ("many-empty", "`qvunzip -o`, 32,767 entries, into an empty directory", "`unzip -o`"),
        ("many-over", "`qvunzip -o`, 32,767 entries, over the files", "`unzip -o`")]:
    t = times(name)
    if t:
        print("| %s | %s | %.1f | %.1f | %.2f |" % (case, peer, t[0] * 1e3, t[1] * 1e3, t[0] / t[1]))

memory = {}
path = os.path.join(results, "memory")
if os.path.exists(path):
    for line in open(path):
        label, kb = line.split()
        memory[label] = kb
    print("\n| peak memory (KB) | Shrunk | Imploded | Scrunched | Huffed | Mashed |")
    print("|---|---|---|---|---|---|")
    for program in ("qvzip", "qvunzip"):
        for f, size in (("SMALL.TXT", "1 MB"), ("LOG.TXT", "37 MB")):
            cells = [memory.get("%s-%s-%s" % (program, m, f), "—") for m in ("es", "ei", "ec", "eh", "em")]
            print("| %s, %s | %s |" % (program, size, " | ".join(cells)))
