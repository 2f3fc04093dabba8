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
    ("find-lost", "Lost data search, formatted volume", image_bytes, [("cat", 0.3), ("photorec", 3.0)]),
    ("find-lost-live", "Lost data search, live volume", image_bytes, [("cat", 0.3)]),
    ("list-folder", "List the 10,000-entry folder alone (FAT16)", 0, [("fls", 2.0)]),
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
# Our command -> the peer doing the same work.
MEMORY_PEERS = {
    "ls Root -r": "fls -r -p",
    "ls Deleted -r": "fls -r -d -p",
    "ls Root -r (FAT16)": "fls -r -p (FAT16)",
    "recover Root": "mcopy -s",
    "recover Deleted": "tsk_recover",
    "find-lost (formatted volume)": "photorec (formatted volume)",
}
if os.path.exists(memory):
    peaks = {}
    for text in open(memory):
        label, kb = text.rstrip("\n").split("\t")
        peaks[label] = int(kb) / 1024 if kb.isdigit() else None
    fmt = lambda mib: "%.1f" % mib if mib is not None else "?"
    print()
    print("| Peak memory (tolvane-cli) | Max RSS MiB | Peer | Peer MiB | Peer/ours | Goal < 64 MiB |")
    print("|---|---|---|---|---|---|")
    for label, mib in peaks.items():
        if label.startswith("peer: "):
            continue
        peer = MEMORY_PEERS.get(label)
        peer_mib = peaks.get("peer: " + peer) if peer else None
        ratio = "%.2f" % (peer_mib / mib) if peer_mib and mib else ""
        met = mib is not None and mib < 64
        verdicts.append(met)
        print("| %s | %s | %s | %s | %s | %s |" % (label, fmt(mib), peer or "", fmt(peer_mib) if peer else "",
                                                  ratio, "met" if met else "NOT met"))

# The window at scale: each step's time and the longest stretch without a turn
# of the message pump, beside the CLI's listing of the same folder.
cli_folder = None
path = os.path.join(folder, "list-folder.json")
if os.path.exists(path):
    cli_folder = json.load(open(path))["results"][0]["median"]
for name, title in (("gui-folder", "Window: the 10,000-entry folder (FAT16)"),
                    ("gui-volume", "Window: the large volume"),
                    ("gui-thumbnails", "Window: 1,000 photos in Large Icons")):
    path = os.path.join(folder, name + ".tsv")
    if not os.path.exists(path):
        continue
    print()
    print("| %s | Seconds | Longest pump gap ms | Rows | CLI ls of the folder s | Goal gap <= 100 ms |" % title)
    print("|---|---|---|---|---|---|")
    for text in open(path):
        parts = text.rstrip("\n").split("\t")
        if len(parts) < 4:
            continue
        step, seconds, gap, rows = parts[:4]
        cli = "%.3f" % cli_folder if cli_folder is not None and step == "fill" else ""
        if not gap.isdigit():  # before the window shows: no pump is owed
            print("| %s | %s | %s | %s | %s | |" % (step, seconds, gap, rows, cli))
            continue
        met = int(gap) <= 100 and len(parts) == 4
        verdicts.append(met)
        print("| %s | %s | %s | %s | %s | %s |" % (step, seconds, gap, rows, cli,
                                                  ("met" if met else "NOT met") + ("" if len(parts) == 4 else " " + parts[4])))

growth = os.path.join(folder, "growth.tsv")
if os.path.exists(growth) and os.path.exists(memory):
    peaks = dict(t.rstrip("\n").split("\t") for t in open(memory))
    small, large = peaks.get("find-lost (small sparse)"), peaks.get("find-lost (sparse)")
    c32, c64, _ = open(growth).read().split("\t")
    if small and large and small.isdigit() and large.isdigit():
        grown = (int(large) - int(small)) * 1024
        allowed = (int(c64) - int(c32)) / 8
        met = grown <= allowed
        verdicts.append(met)
        print()
        print("Lost data search memory growth, small -> large sparse image: %.1f MiB for %d more clusters "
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
