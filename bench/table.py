#!/usr/bin/env python3
# Prints bench/run's table from hyperfine's JSON exports and the memory figures.
#   table.py JSON_DIR IMAGE_BYTES LIVE_BYTES SCALE
import json
import os
import sys

folder, image_bytes, live_bytes, scale = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]

# name -> (title, bytes for MB/s or 0, [(peer substring, goal ratio or None)])
# The ratio is peer median / our median: above 1 means ours is faster.
BENCHES = [
    ("list-live", "List live entries (FAT32)", 0, [("fls", 2.0)]),
    ("list-deleted", "List deleted entries (FAT32)", 0, [("fls", 2.0)]),
    ("list-fat16", "List a 10,000-entry folder (FAT16)", 0, [("fls", 2.0)]),
    ("recover-live", "Recover every live file", live_bytes,
     [("mcopy", 1.0), ("tsk_recover", 1.0), ("head -c", 0.6)]),
    ("recover-deleted", "Recover every deleted file", 0, [("tsk_recover", None)]),
    ("scan-drives", "Lost drive search, whole device", image_bytes, [("cat", 0.5), ("testdisk", None)]),
    ("find-lost", "Lost data search, whole volume", image_bytes, [("cat", 0.3), ("photorec", 3.0)]),
]

rows = []
verdicts = []
for name, title, size, peers in BENCHES:
    path = os.path.join(folder, name + ".json")
    if not os.path.exists(path):
        rows.append((title, "(not measured)", "", "", "", ""))
        continue
    results = json.load(open(path))["results"]
    ours = results[0]
    for r in results:
        median = r["median"]
        rate = "%.0f MB/s" % (size / median / 1e6) if size and median > 0 else ""
        ratio, goal = "", ""
        if r is not ours:
            value = median / ours["median"] if ours["median"] > 0 else float("inf")
            ratio = "%.2f" % value
            for key, target in peers:
                if key in r["command"]:
                    if target is not None:
                        met = value >= target
                        goal = ">= %.1f %s" % (target, "met" if met else "NOT met")
                        verdicts.append(met)
                    break
        rows.append((title if r is ours else "", r["command"], "%.3f" % median,
                     "%.3f" % r["stddev"] if r.get("stddev") is not None else "", rate, ratio + ("  " + goal if goal else "")))

head = ("Benchmark", "Command", "Median s", "Stddev", "Rate", "Peer/ours (goal)")
widths = [max(len(str(row[i])) for row in rows + [head]) for i in range(len(head))]
line = lambda row: "| " + " | ".join(str(c).ljust(w) for c, w in zip(row, widths)) + " |"
print()
print("Tolvane benchmarks, BENCH_SCALE=%s, image %.2f GiB, live files %.2f GB" % (scale, image_bytes / 2**30, live_bytes / 1e9))
print(line(head))
print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
for row in rows:
    print(line(row))

memory = os.path.join(folder, "memory.tsv")
if os.path.exists(memory):
    print()
    print("| Peak memory (tolvane-cli) | Max RSS MiB | Goal < 64 MiB |")
    print("|---|---|---|")
    for text in open(memory):
        label, kb = text.rstrip("\n").split("\t")
        mib = int(kb) / 1024 if kb.isdigit() else None
        if label.startswith("peer:"):
            print("| %s | %s | |" % (label, "%.1f" % mib if mib is not None else "?"))
            continue
        met = mib is not None and mib < 64
        verdicts.append(met)
        print("| %s | %s | %s |" % (label, "%.1f" % mib if mib is not None else "?", "met" if met else "NOT met"))

growth = os.path.join(folder, "growth.tsv")
if os.path.exists(growth) and os.path.exists(memory):
    peaks = dict(t.rstrip("\n").split("\t") for t in open(memory))
    small, large = peaks.get("find-lost"), peaks.get("find-lost (sparse)")
    c32, c64, _ = open(growth).read().split("\t")
    if small and large and small.isdigit() and large.isdigit():
        grown = (int(large) - int(small)) * 1024
        allowed = (int(c64) - int(c32)) / 8
        met = grown <= allowed
        verdicts.append(met)
        print()
        print("Lost data search memory growth, benchmark image -> sparse image: %.1f MiB for %d more clusters "
              "(%.2f bits per cluster; goal <= 1 bit: %s)"
              % (grown / 2**20, int(c64) - int(c32), grown * 8 / max(1, int(c64) - int(c32)),
                 "met" if met else "NOT met"))

notes = os.path.join(folder, "notes.txt")
if os.path.exists(notes):
    for text in open(notes):
        if text.strip():
            print("Note: " + text.strip())
print()
print("Goals met: %d of %d" % (sum(verdicts), len(verdicts)))
