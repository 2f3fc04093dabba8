#!/usr/bin/env python3
# The measurements of bench/failing-card.sh (see there): a camera card whose
# chosen sectors fail with EIO through the preloaded shim of tests/shim.
#
#   failing-card.py --cli CLI --shim SHIM --work DIR [--json FILE] [--no-peers]
#   failing-card.py --compare BEFORE.json AFTER.json    # one table of two runs
#
# Every figure is checked against the card's layout as mtools reports it
# (failing-card-make.py) and against the files mcopy wrote.
import argparse
import hashlib
import json
import os
import random
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SECTOR = 512


def log(*args):
    print(*args, flush=True)


# --- the card and its faults ----------------------------------------------------------


class Card:
    def __init__(self, work):
        self.work = work
        self.image = os.path.join(work, "card.img")
        self.formatted = os.path.join(work, "card-formatted.img")
        self.originals = os.path.join(work, "originals")
        with open(os.path.join(work, "card.json")) as f:
            j = json.load(f)
        self.bpb = j["bpb"]
        self.all_files = j["files"]
        self.files = [f for f in self.all_files if not f["deleted"]]
        self.dirs = {d["path"]: d for d in j["dirs"]}
        self.video = j["video"]
        self.spc = self.bpb["sectors_per_cluster"]
        self.data_first = self.bpb["data_first"]
        self.fat1 = self.bpb["fat1_first"]
        self.total = self.bpb["total_sectors"]
        self.image_sectors = os.path.getsize(self.image) // SECTOR
        for f in self.all_files:
            f["name"] = f["path"].rpartition("/")[2]

    def cluster_sectors(self, c):
        first = self.data_first + (c - 2) * self.spc
        return range(first, first + self.spc)

    def data_sectors(self, f):
        """(sector, file byte offset) of every sector holding the file's bytes."""
        out = []
        for k, c in enumerate(f["clusters"]):
            for j, s in enumerate(self.cluster_sectors(c)):
                offset = (k * self.spc + j) * SECTOR
                if offset < f["size"]:
                    out.append((s, offset))
        return out

    def dir_sectors(self, path):
        return [s for c in self.dirs[path]["clusters"] for s in self.cluster_sectors(c)]

    def entry_sectors(self, path):
        """The sectors of a folder that hold its entries (the rest is free slots)."""
        held = {f["entry_sector"] for f in self.files if f["path"].rpartition("/")[0] == path}
        secs = self.dir_sectors(path)
        # "." and ".." (and the folders' own entries) sit in the first sector.
        return [s for s in secs if s in held or s == secs[0]]


def fault_sets(card):
    rng = random.Random(24)
    files = [f for f in card.files if f["path"] != card.video]
    sets = {}

    def mid(f, back=0):
        secs = card.data_sectors(f)
        return secs[len(secs) // 2 - back][0]

    # (a) file data: one photo, ten photos, then four bad runs and scattered sectors.
    sets["data", 1] = [mid(files[100])]
    sets["data", 10] = [mid(files[i * len(files) // 10 + 5]) for i in range(10)]
    live = sorted(s for f in card.files for s, _ in card.data_sectors(f))
    bad = set()
    for i in range(4):
        first = mid(files[i * len(files) // 4 + 17], 60)
        bad.update(range(first, first + 150))
    while len(bad) < 1000:
        bad.add(rng.choice(live))
    sets["data", 1000] = sorted(bad)
    # (b) FAT 1: the sector holding the chain of a photo in the middle, ten spread
    # over the part in use (the first holds the folders' chains), then 1,000 of its
    # 1,024 sectors.
    last_used = max(c for f in card.files for c in f["clusters"])
    used = list(range(card.fat1, card.fat1 + last_used * 4 // SECTOR + 1))
    sets["fat", 1] = [card.fat1 + files[150]["clusters"][5] * 4 // SECTOR]
    sets["fat", 10] = [used[i * (len(used) - 1) // 9] for i in range(10)]
    sets["fat", 1000] = list(range(card.fat1, card.fat1 + 1000))
    # (c) folders: an entry sector of a camera folder, ten of the three folders,
    # then every second sector of every folder (root and DCIM too) with the rest as
    # bad areas right after each camera folder.
    cams = sorted(p for p in card.dirs if p.count("/") == 1)
    sets["dir", 1] = [card.entry_sectors(cams[0])[3]]
    ents = [s for p in cams for s in card.entry_sectors(p)[1:]]
    sets["dir", 10] = [ents[i * (len(ents) - 1) // 9] for i in range(10)]
    bad = {s for p in card.dirs for s in card.dir_sectors(p)[1::2]}
    rest = 1000 - len(bad)
    for k, p in enumerate(cams):
        after = card.dir_sectors(p)[-1] + 1
        n = rest // len(cams) + (rest % len(cams) if k == len(cams) - 1 else 0)
        bad.update(range(after, after + n))
    sets["dir", 1000] = sorted(bad)
    for key, secs in sets.items():
        assert len(set(secs)) == key[1], (key, len(set(secs)))
    return sets


def ranges_text(secs):
    secs = sorted(secs)
    out, first = [], None
    for i, s in enumerate(secs):
        if first is None:
            first = s
        if i + 1 == len(secs) or secs[i + 1] != s + 1:
            out.append("%d-%d" % (first, s) if s != first else str(first))
            first = None
    return ",".join(out)


def merge(pairs):
    """Byte ranges [start, end) merged."""
    out = []
    for a, b in sorted(pairs):
        if out and a <= out[-1][1]:
            out[-1][1] = max(out[-1][1], b)
        else:
            out.append([a, b])
    return [tuple(r) for r in out]


def expectations(card, bad, files=None):
    """Per live file: the byte ranges on bad sectors, whether its entry (or a
    folder above it) lies in a bad sector, whether its chain lies in a bad FAT
    sector."""
    bad = set(bad)

    def folder_lost(path):
        parts = path.split("/")
        for i in range(1, len(parts) + 1):
            parent = "/".join(parts[:i - 1])
            here = "/".join(parts[:i])
            if here not in card.dirs:
                continue
            # The entry of `here` in `parent`: its first sector (DCIM and the
            # camera folders all sit there, a dozen entries at most).
            if card.dir_sectors(parent)[0] in bad:
                return True
        return False
    out = {}
    for f in files or card.files:
        folder = f["path"].rpartition("/")[0]
        ranges = merge((o, min(o + SECTOR, f["size"])) for s, o in card.data_sectors(f) if s in bad)
        fat = any(card.fat1 + c * 4 // SECTOR in bad for c in f["clusters"])
        out[f["path"]] = {
            "ranges": ranges,
            "entry_lost": f["entry_sector"] in bad or folder_lost(folder),
            "fat": fat,
        }
    return out


# --- running things ---------------------------------------------------------------------


def shim_env(shim, target, faults_file):
    env = dict(os.environ)
    if faults_file:
        env.update(LD_PRELOAD=shim, TOLVANE_FAIL_FILE=target, TOLVANE_FAIL_SECTORS="@" + faults_file)
    return env


def run(cmd, env, timeout=300, cwd=None):
    start = time.monotonic()
    try:
        p = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=timeout, cwd=cwd)
        rc, out, err = p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired as e:
        rc, out, err = "timeout", e.stdout or b"", e.stderr or b""
    return rc, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"), time.monotonic() - start


def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def find_saved(root):
    """Saved files by their path below DCIM (upper case), wherever the tool put DCIM."""
    found = {}
    for top, _, names in os.walk(root):
        for n in names:
            p = os.path.join(top, n)
            rel = os.path.relpath(p, root).replace(os.sep, "/")
            i = rel.upper().find("DCIM/")
            if i >= 0:
                found[rel[i:].upper()] = p
    return found


def compare_outside(path, original, ranges):
    with open(path, "rb") as f:
        got = f.read()
    with open(original, "rb") as f:
        want = f.read()
    if len(got) != len(want):
        return False
    last = 0
    for a, b in ranges:
        if got[last:a] != want[last:a]:
            return False
        last = b
    return got[last:] == want[last:]


def report_ranges(item):
    """The unreadable byte ranges a report item lists, whatever the key's spelling."""
    found = None
    for k, v in item.items():
        if isinstance(v, list) and ("unread" in k.lower() or "range" in k.lower()):
            found = v
    if found is None:
        return None
    out = []
    for r in found:
        if isinstance(r, dict):
            keys = {k.lower(): v for k, v in r.items()}
            a = next((keys[k] for k in ("offset", "first", "start", "from", "begin") if k in keys), None)
            n = next((keys[k] for k in ("length", "bytes", "size", "count") if k in keys), None)
            e = next((keys[k] for k in ("end", "last", "to") if k in keys), None)
            if a is None:
                continue
            if n is not None:
                out.append((a, a + n))
            elif e is not None:
                out.append((a, e + (1 if "last" in keys else 0)))
        elif isinstance(r, (list, tuple)) and len(r) == 2:
            out.append(tuple(r))
    return out


def listed_ranges(listed, want, size):
    """The listed ranges as [start, end) within the file: pairs may be [first, end)
    or [first, count]; whichever reads as the wanted ranges (or covers more)."""
    if listed is None:
        return None
    def clip(rs):
        return merge((max(0, a), min(size, b)) for a, b in rs if min(size, b) > max(0, a))
    as_end = clip(listed)
    as_len = clip((a, a + b) for a, b in listed)
    if as_end == want or as_len == want:
        return want
    return as_len if covers(as_len, want) else as_end


def covers(ranges, want):
    return all(any(a <= x and y <= b for a, b in ranges) for x, y in want)


QUESTION = re.compile(r"\?|\b(abort|retry|ignore|skip)\b.*\b(abort|retry|ignore|skip)\b", re.I)


def stderr_figures(err):
    lines = [l for l in err.splitlines() if l.strip()]
    return len(lines), sum(1 for l in lines if QUESTION.search(l))


# --- the measurements -------------------------------------------------------------------


def measure_recover(card, args, case, faults_file, bad):
    out_dir = os.path.join(args.work, "out", "recover")
    shutil.rmtree(out_dir, ignore_errors=True)
    report = os.path.join(args.work, "out", "report.json")
    if os.path.exists(report):
        os.unlink(report)
    rc, out, err, secs = run([args.cli, "recover", card.image, "Root", "--to", out_dir, "--report", report],
                             shim_env(args.shim, card.image, faults_file))
    want = expectations(card, bad)
    saved = find_saved(out_dir)
    items = {}
    if os.path.exists(report):
        try:
            with open(report) as f:
                for it in json.load(f).get("items", []):
                    sp = it.get("source_path", "")
                    i = sp.upper().find("DCIM/")
                    if i >= 0:
                        items[sp[i:].upper()] = it
        except (ValueError, OSError):
            pass
    text = out + "\n" + err
    r = {"case": case, "rc": rc, "seconds": round(secs, 2)}
    r["stderr_lines"], r["questions"] = stderr_figures(err)
    clean = [p for p, w in want.items() if not w["ranges"] and not w["entry_lost"]]
    touched = [p for p, w in want.items() if w["ranges"] and not w["entry_lost"]]
    r["files"] = len(want)
    r["clean"] = len(clean)
    r["clean_exact"] = sum(1 for p in clean if p.upper() in saved and
                           sha(saved[p.upper()]) == sha(os.path.join(card.originals, p)))
    r["clean_lost"] = r["clean"] - r["clean_exact"]
    r["clean_lost_fat_chain"] = sum(1 for p in clean if want[p]["fat"] and not (
        p.upper() in saved and sha(saved[p.upper()]) == sha(os.path.join(card.originals, p))))
    r["fat_chain_at_risk"] = sum(1 for p in clean if want[p]["fat"])
    r["entries_lost_allowed"] = sum(1 for w in want.values() if w["entry_lost"])
    r["touched"] = len(touched)
    r["touched_saved_as_whole"] = 0
    r["touched_partial"] = r["touched_ranges_ok"] = r["touched_ranges_cover"] = 0
    r["touched_in_summary"] = r["touched_rest_exact"] = 0
    for p in touched:
        it = items.get(p.upper())
        status = (it or {}).get("status", "")
        if it and status != "saved":
            r["touched_partial"] += 1
        if it and status == "saved":
            r["touched_saved_as_whole"] += 1
        size = next(f["size"] for f in card.files if f["path"] == p)
        listed = listed_ranges(report_ranges(it) if it else None, want[p]["ranges"], size)
        if listed == want[p]["ranges"]:
            r["touched_ranges_ok"] += 1
        if listed is not None and covers(listed, want[p]["ranges"]):
            r["touched_ranges_cover"] += 1
        name = p.rpartition("/")[2]
        if re.search(re.escape(name), text, re.I):
            r["touched_in_summary"] += 1
        if p.upper() in saved and compare_outside(saved[p.upper()], os.path.join(card.originals, p),
                                                  want[p]["ranges"]):
            r["touched_rest_exact"] += 1
    r["summary"] = [l for l in (out + "\n" + err).splitlines() if l.strip()][-2:]
    r["stderr_head"] = [l for l in err.splitlines() if l.strip()][:3]
    shutil.rmtree(out_dir, ignore_errors=True)
    return r


def measure_tty(card, args, case, faults_file):
    """recover Root at a terminal, answering every read-error question with 'a'
    (the first answer of the old four-word question, "all" in the new one):
    how often it asks."""
    out_dir = os.path.join(args.work, "out", "recover-tty")
    shutil.rmtree(out_dir, ignore_errors=True)
    master, slave = os.openpty()
    start = time.monotonic()
    p = subprocess.Popen([args.cli, "--no-progress", "recover", card.image, "Root", "--to", out_dir],
                         stdin=slave, stdout=subprocess.DEVNULL, stderr=slave,
                         env=shim_env(args.shim, card.image, faults_file), start_new_session=True)
    os.close(slave)
    seen, asked = b"", 0
    deadline = start + 300
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                data = os.read(master, 1 << 16)
            except OSError:
                break
            if not data:
                break
            seen += data
            while asked < seen.count(b"[R]etry"):
                os.write(master, b"a\n")
                asked += 1
        elif p.poll() is not None:
            break
    if p.poll() is None:
        p.kill()
    rc = p.wait()
    os.close(master)
    shutil.rmtree(out_dir, ignore_errors=True)
    return {"case": case, "asked": asked, "rc": rc if time.monotonic() < deadline else "timeout",
            "seconds": round(time.monotonic() - start, 2)}


def lost_listing(args, image, faults_file, times=None):
    """One run of the lost data search: its files as (name less its first letter, size)."""
    env = shim_env(args.shim, image, faults_file)
    listing = None
    for _ in range(1):
        rc, out, err, secs = run([args.cli, "--json", "find-lost", "-r", image], env)
        if times is not None:
            times.append(secs)
        if listing is None:
            try:
                entries = json.loads(out).get("entries", [])
            except ValueError:
                entries = []
            # Deleted entries lose their first letter.
            listing = {(e.get("name", "").upper()[1:], e.get("size")) for e in entries if e.get("kind") == "file"}
            first = (rc, err)
    return listing, first


def measure_lost(card, args, case, faults_file, bad, base):
    # Short runs: the run without faults is timed in turn with the faulty one.
    times, base_times = [], []
    for _ in range(args.repeat):
        lost_listing(args, card.formatted, None, base_times)
        listing, (rc, err) = lost_listing(args, card.formatted, faults_file, times)
    secs, base_secs = statistics.median(times), statistics.median(base_times)
    want = expectations(card, bad, card.all_files)
    damaged = {p.rpartition("/")[2].upper()[1:] for p, w in want.items() if w["ranges"] or w["entry_lost"]}
    names = {f["name"].upper()[1:] for f in card.all_files}
    missing = {k for k in base - listing if k[0] not in damaged}
    changed = {k for k in listing - base if k[0] in names and k[0] not in damaged}
    lines, questions = stderr_figures(err)
    return {"case": case, "seconds": round(secs, 3), "base_seconds": round(base_secs, 3),
            "ratio": round(secs / base_secs, 2) if base_secs else None,
            "listed": len(listing), "baseline": len(base), "missing_undamaged": len(missing),
            "changed_undamaged": len(changed), "damaged": len(damaged), "rc": rc,
            "by_content": sum(1 for k in listing if k[0] not in names), "stderr_lines": lines}


def parse_map(path):
    """ddrescue mapfile: the sectors that are not finished ('+')."""
    todo = set()
    finished = []
    with open(path) as f:
        lines = [l.split() for l in f if l.strip() and not l.startswith("#")]
    for parts in lines[1:]:
        pos, size, status = int(parts[0], 16), int(parts[1], 16), parts[2]
        if status == "+":
            finished.append((pos, pos + size))
        else:
            todo.update(range(pos // SECTOR, (pos + size + SECTOR - 1) // SECTOR))
    return todo, finished


def strace_reads(trace, source):
    """Bytes and calls of successful reads of `source` in an strace -y -f log, as (offset, bytes)."""
    reads = []
    pending = {}
    real = os.path.realpath(source)
    call = re.compile(r"^(\d+)\s+(pread64|preadv2?|read)\((\d+)<([^>]*)>,.*?,\s*(\d+)(?:,\s*(\d+))?")
    for line in open(trace, errors="replace"):
        m = re.match(r"^(\d+)\s+<\.\.\. (\w+) resumed>.*=\s*(-?\d+)", line)
        if m and m.group(1) in pending:
            kind, path, off, n = pending.pop(m.group(1))
            ret = int(m.group(3))
            if path == real and ret > 0 and off is not None:
                reads.append((off, ret))
            continue
        m = call.match(line)
        if not m:
            continue
        pid, kind, _, path, count, off = m.groups()
        off = int(off) if off is not None else None
        if line.rstrip().endswith("<unfinished ...>"):
            pending[pid] = (kind, path, off, int(count))
            continue
        r = re.search(r"=\s*(-?\d+)", line[m.end():])
        if r and path == real and int(r.group(1)) > 0 and off is not None:
            reads.append((off, int(r.group(1))))
    return reads


def measure_image(card, args, case, faults_file, bad, source=None, label=None):
    source = source or card.image
    tmp = os.path.join(args.work, "out", "image")
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    out_img, out_map, trace = (os.path.join(tmp, n) for n in ("card.img", "card.map", "trace"))
    env = shim_env(args.shim, source, faults_file)
    strace = ["strace", "-f", "-qq", "-y", "-s", "0", "-o", trace,
              "-e", "trace=read,pread64,preadv,preadv2"]
    r = {"case": label or case}
    runs = []
    for n in (1, 2):
        rc, out, err, secs = run(strace + ["--", args.cli, "--no-progress", "image", source, out_img,
                                           "--map", out_map], env)
        reads = strace_reads(trace, source)
        todo, finished = parse_map(out_map) if os.path.exists(out_map) else (None, [])
        runs.append({"rc": rc, "seconds": round(secs, 2), "reads": reads, "todo": todo, "finished": finished,
                     "stderr_lines": len([l for l in err.splitlines() if l.strip()])})
        if n == 1 and os.path.exists(out_img):
            r["image_outside_equal"] = image_equal_outside(out_img, card.image, bad)
    first, second = runs
    bad = set(bad)
    r["rc1"], r["rc2"] = first["rc"], second["rc"]
    r["seconds1"], r["seconds2"] = first["seconds"], second["seconds"]
    r["read_mib1"] = round(sum(n for _, n in first["reads"]) / 2**20, 1)
    r["read_calls1"] = len(first["reads"])
    if first["todo"] is not None:
        r["map_bad"] = len(first["todo"])
        r["map_equal"] = first["todo"] == bad
        r["map_extra"] = len(first["todo"] - bad)
        r["map_missing"] = len(bad - first["todo"])
    else:
        r["map_bad"] = r["map_equal"] = "no map"
    # The second run may read what the first left, nothing of what it finished.
    fin = first["finished"]
    again = 0
    for off, n in second["reads"]:
        for a, b in fin:
            lo, hi = max(a, off), min(b, off + n)
            if hi > lo:
                again += hi - lo
    r["read_calls2"] = len(second["reads"])
    r["read_bytes2"] = sum(n for _, n in second["reads"])
    r["reread_bytes2"] = again
    shutil.rmtree(tmp, ignore_errors=True)
    return r


def image_equal_outside(out_img, src_img, bad):
    bad = set(bad)
    chunk = 1 << 20
    with open(out_img, "rb") as a, open(src_img, "rb") as b:
        if os.path.getsize(out_img) < os.path.getsize(src_img):
            return False
        pos = 0
        while True:
            x, y = a.read(chunk), b.read(chunk)
            if not y:
                return True
            if x != y:
                first = pos // SECTOR
                for i in range(len(y) // SECTOR):
                    if first + i not in bad and x[i * SECTOR:(i + 1) * SECTOR] != y[i * SECTOR:(i + 1) * SECTOR]:
                        return False
            pos += len(y)


def measure_tsk(card, args, case, faults_file, bad):
    out_dir = os.path.join(args.work, "out", "tsk")
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    rc, out, err, secs = run(["tsk_recover", "-a", card.image, out_dir], shim_env(args.shim, card.image, faults_file))
    want = expectations(card, bad)
    saved = find_saved(out_dir)
    clean = [p for p, w in want.items() if not w["ranges"] and not w["entry_lost"]]
    exact = sum(1 for p in clean if p.upper() in saved and
                sha(saved[p.upper()]) == sha(os.path.join(card.originals, p)))
    touched = [p for p, w in want.items() if w["ranges"]]
    lines, _ = stderr_figures(err)
    shutil.rmtree(out_dir, ignore_errors=True)
    return {"case": case, "tool": "tsk_recover -a", "rc": rc, "seconds": round(secs, 2), "saved": len(saved),
            "clean": len(clean), "clean_exact": exact, "touched": len(touched),
            "touched_saved": sum(1 for p in touched if p.upper() in saved), "stderr_lines": lines}


def measure_photorec(card, args, case, faults_file, bad):
    out_dir = os.path.join(args.work, "out", "photorec")
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    cmd = ["photorec", "/log", "/d", os.path.join(out_dir, "rec"), "/cmd", card.image,
           "partition_none,options,paranoid_no,fileopt,everything,disable,jpg,enable,mov,enable,wholespace,search"]
    rc, out, err, secs = run(cmd, shim_env(args.shim, card.image, faults_file), timeout=600, cwd=out_dir)
    # A carved file ends on a cluster's end: it holds the photo exactly when the
    # photo is its beginning.
    by_head = {}
    for f in card.files:
        with open(os.path.join(card.originals, f["path"]), "rb") as fh:
            by_head[fh.read(8192)] = f["path"]
    carved, exact = 0, set()
    for top, _, names in os.walk(out_dir):
        for n in names:
            if not n.endswith((".jpg", ".mov")):
                continue
            carved += 1
            with open(os.path.join(top, n), "rb") as fh:
                got = fh.read()
            p = by_head.get(got[:8192])
            if p:
                with open(os.path.join(card.originals, p), "rb") as fh:
                    want_bytes = fh.read()
                if got[:len(want_bytes)] == want_bytes:
                    exact.add(p)
    want = expectations(card, bad)
    clean = {p for p, w in want.items() if not w["ranges"]}
    shutil.rmtree(out_dir, ignore_errors=True)
    return {"case": case, "tool": "photorec", "rc": rc, "seconds": round(secs, 2), "carved": carved,
            "clean": len(clean), "clean_exact": len(clean & exact),
            "touched": sum(1 for w in want.values() if w["ranges"])}


def measure_signal(card, args, sig):
    """Saves the video's folder and stops the save while the video is written."""
    out_dir = os.path.join(args.work, "out", "signal")
    shutil.rmtree(out_dir, ignore_errors=True)
    folder = card.video.rpartition("/")[0]
    video = card.video.rpartition("/")[2]
    # Every write is held back a little under strace, so that the save lasts
    # long enough to be caught in the middle.
    writes = "write,pwrite64,pwritev,pwritev2,copy_file_range,sendfile,splice"
    cmd = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + writes,
           "-e", "inject=%s:delay_enter=4000" % writes, "--",
           args.cli, "recover", card.image, "Root/" + folder, "--to", out_dir]
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 120
    caught = None
    while time.monotonic() < deadline and p.poll() is None:
        for top, _, names in os.walk(out_dir):
            for n in names:
                if video.upper() in n.upper():
                    try:
                        size = os.path.getsize(os.path.join(top, n))
                    except OSError:
                        continue
                    if size >= 8 << 20:
                        caught = (n, size)
        if caught:
            break
        time.sleep(0.002)
    target = None
    try:
        kids = open("/proc/%d/task/%d/children" % (p.pid, p.pid)).read().split()
        target = int(kids[0]) if kids else None
    except OSError:
        pass
    if caught and target:
        os.kill(target, sig)
    p.wait(timeout=120)
    code = None
    # strace exits as its tracee did; the tracee's own status is in its message.
    err = p.stderr.read().decode("utf-8", "replace")
    code = p.returncode
    final_bad, final_whole, parts = [], 0, []
    by_name = {f["name"].upper(): os.path.join(card.originals, f["path"]) for f in card.files}
    for top, _, names in os.walk(out_dir):
        for n in names:
            path = os.path.join(top, n)
            orig = by_name.get(n.upper())
            if n.startswith(".") or ".part" in n:
                parts.append(n)
            elif orig and os.path.exists(orig) and sha(path) == sha(orig):
                final_whole += 1
            else:
                final_bad.append("%s (%d bytes)" % (n, os.path.getsize(path)))
    shutil.rmtree(out_dir, ignore_errors=True)
    return {"signal": signal.Signals(sig).name, "caught_at": caught, "exit": code,
            "final_whole": final_whole, "final_not_whole": final_bad, "temporaries_left": parts,
            "stderr_tail": [l for l in err.splitlines() if l.strip()][-2:]}


def loop_image(card, args, faults, results):
    if os.geteuid() != 0 or not shutil.which("losetup"):
        log("loop device: skipped (needs root and losetup)")
        return
    try:
        dev = subprocess.run(["losetup", "-r", "-f", "--show", card.image], check=True,
                             stdout=subprocess.PIPE, text=True).stdout.strip()
    except (subprocess.CalledProcessError, OSError) as e:
        log("loop device: skipped (%s)" % e)
        return
    try:
        key = ("data", 1000)
        r = measure_image(card, args, key, faults[key], set(read_list(faults[key])), source=dev,
                          label="data x1000 on " + dev)
        results["image"].append(r)
        log_row("image", r)
    finally:
        subprocess.run(["losetup", "-d", dev])


def read_list(path):
    out = []
    for part in open(path).read().replace("\n", ",").split(","):
        if not part:
            continue
        a, _, b = part.partition("-")
        out.extend(range(int(a), int(b or a) + 1))
    return out


def log_row(kind, r):
    log("  %-8s %s" % (kind, json.dumps({k: v for k, v in r.items() if k not in ("summary", "stderr_head")})))


def label(case):
    return "none" if case is None else "%s x%d" % case


def compare(before_path, after_path):
    """One compact table of two runs' --json files, a case a row."""
    runs = []
    for path in (before_path, after_path):
        with open(path) as f:
            runs.append(json.load(f))
    def by_case(run, part):
        return {r["case"]: r for r in run[part]}
    rec = [by_case(r, "recover") for r in runs]
    lost = [by_case(r, "lost") for r in runs]
    img = [by_case(r, "image") for r in runs]
    def pair(fmt, a, b):
        return (fmt(a) if a else "-") + " / " + (fmt(b) if b else "-")
    log("before: %s\nafter:  %s" % (runs[0]["cli"], runs[1]["cli"]))
    log("%-10s | %-7s | %-11s | %-15s | %-13s | %-15s | %-15s | %-11s | %-12s | %-9s" % (
        "case", "exit", "tty asks", "clean exact", "partial", "ranges exact", "rest exact", "lost ratio",
        "lost missing", "map=set"))
    for case in rec[0]:
        a, b = rec[0].get(case), rec[1].get(case)
        la, lb = lost[0].get(case), lost[1].get(case)
        ia, ib = img[0].get(case), img[1].get(case)
        log("%-10s | %-7s | %-11s | %-15s | %-13s | %-15s | %-15s | %-11s | %-12s | %-9s" % (
            case,
            pair(lambda r: str(r["rc"]), a, b),
            pair(lambda r: str(r.get("tty_asked", "-")), a, b),
            pair(lambda r: "%d/%d" % (r["clean_exact"], r["clean"]), a, b),
            pair(lambda r: "%d/%d" % (r["touched_partial"], r["touched"]), a, b),
            pair(lambda r: "%d/%d" % (r["touched_ranges_ok"], r["touched"]), a, b),
            pair(lambda r: "%d/%d" % (r["touched_rest_exact"], r["touched"]), a, b),
            pair(lambda r: "%.2f" % r["ratio"], la, lb),
            pair(lambda r: str(r["missing_undamaged"]), la, lb),
            pair(lambda r: "%s,%s" % ("y" if r.get("map_equal") is True else "n", r["reread_bytes2"]), ia, ib)))
    log("  partial: files on bad sectors reported not 'saved'; ranges exact: their report ranges equal the")
    log("  bad ones; rest exact: byte-exact outside them; lost: the lost data search's time beside the run")
    log("  without faults, and files it no longer lists apart from the damaged; map=set: the image's map")
    log("  equals the injected sectors, then the bytes the second run read again of what the first had")
    base = {r["case"]: r for r in runs[0]["lost"]}
    if base:
        log("  (the lost data search without faults: %.3f s to %.3f s)" % (
            min(r["base_seconds"] for r in base.values()), max(r["base_seconds"] for r in base.values())))
    for r in runs[1]["peers"] or runs[0]["peers"]:
        log("  peer %-10s %-15s clean exact %d/%d" % (r["case"], r["tool"], r["clean_exact"], r["clean"]))
    for k, run in zip(("before", "after"), runs):
        for r in run["signals"]:
            log("  %s %s: exit %s, not whole under final names: %d, temporaries left: %d" % (
                k, r["signal"], r["exit"], len(r["final_not_whole"]), len(r["temporaries_left"])))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--compare":
        compare(sys.argv[2], sys.argv[3])
        return
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--shim", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--json")
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--no-peers", action="store_true")
    args = ap.parse_args()
    card = Card(args.work)
    faults = {}
    os.makedirs(os.path.join(args.work, "faults"), exist_ok=True)
    sets = fault_sets(card)
    for key, secs in sets.items():
        path = os.path.join(args.work, "faults", "%s-%d.list" % key)
        with open(path, "w") as f:
            f.write(ranges_text(secs) + "\n")
        faults[key] = path
    results = {"cli": args.cli, "recover": [], "lost": [], "image": [], "peers": [], "signals": []}
    cases = [None] + sorted(sets, key=lambda k: (("data", "fat", "dir").index(k[0]), k[1]))

    log("== the lost data search on the card formatted again (medians of %d runs)" % args.repeat)
    times = []
    base, _ = lost_listing(args, card.formatted, None, times)
    log("  no faults: %.3f s, %d files listed" % (times[0], len(base)))

    for case in cases:
        name = label(case)
        ff = faults.get(case)
        bad = set(sets.get(case, []))
        log("== %s%s" % (name, "" if case is None else " (%s)" % open(ff).read().strip()[:100]))
        r = measure_recover(card, args, name, ff, bad)
        if case is not None:
            t = measure_tty(card, args, name, ff)
            r["tty_asked"], r["tty_rc"] = t["asked"], t["rc"]
        results["recover"].append(r)
        log_row("recover", r)
        for l in r["summary"]:
            log("           last:   " + l[:200])
        for l in r["stderr_head"]:
            log("           stderr: " + l[:200])
        if case is not None:
            r = measure_lost(card, args, name, ff, bad, base)
            results["lost"].append(r)
            log_row("find-lost", r)
        r = measure_image(card, args, name, ff, bad)
        results["image"].append(r)
        log_row("image", r)
        if not args.no_peers and (case is None or case[0] == "data" or case[1] == 1000):
            r = measure_tsk(card, args, name, ff, bad)
            results["peers"].append(r)
            log_row("peer", r)
        if not args.no_peers and (case is None or case[0] == "data"):
            r = measure_photorec(card, args, name, ff, bad)
            results["peers"].append(r)
            log_row("peer", r)

    log("== loop device")
    loop_image(card, args, faults, results)
    log("== a save stopped while the %d MB video is written" % (os.path.getsize(os.path.join(card.originals, card.video)) >> 20))
    for sig in (signal.SIGTERM, signal.SIGKILL):
        r = measure_signal(card, args, sig)
        results["signals"].append(r)
        log("  " + json.dumps(r))
    table(results)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1, default=str)


def table(results):
    log("")
    log("== recover Root (defaults, no terminal)")
    log("%-10s %5s %5s %5s %5s %5s %6s %6s %8s %8s %8s %7s %6s %6s %6s" % (
        "case", "exit", "sec", "err", "asked", "tty", "clean", "exact", "entries", "touched", "partial",
        "ranges", "cover", "named", "rest="))
    for r in results["recover"]:
        log("%-10s %5s %5.1f %5d %5d %5s %6d %6d %8d %8d %8d %7d %6d %6d %6d" % (
            r["case"], r["rc"], r["seconds"], r["stderr_lines"], r["questions"], r.get("tty_asked", "-"), r["clean"], r["clean_exact"],
            r["entries_lost_allowed"], r["touched"], r["touched_partial"], r["touched_ranges_ok"],
            r["touched_ranges_cover"], r["touched_in_summary"], r["touched_rest_exact"]))
    log("  err: lines on stderr; asked: lines of them that read as a question; tty: questions asked at a")
    log("  terminal, each answered 'a' (all, or abort in the old question); clean: files touching no")
    log("  bad sector whose entry is readable; exact: of those, byte-exact; entries: files whose entry")
    log("  lies in a bad sector (may be lost); touched: files whose data touches a bad sector; partial:")
    log("  their report status is not 'saved'; ranges / cover: the report's ranges equal / cover the bad")
    log("  ones; named: named on stdout/stderr; rest=: saved and byte-exact outside the bad ranges")
    log("")
    log("== find-lost -r on the card formatted again")
    log("%-10s %7s %7s %6s %7s %8s %9s %8s %8s %6s" % ("case", "sec", "base", "ratio", "listed", "damaged", "missing", "changed",
                                                    "content", "err"))
    for r in results["lost"]:
        log("%-10s %7.3f %7.3f %6s %7d %8d %9d %8d %8d %6d" % (
            r["case"], r["seconds"], r["base_seconds"], r["ratio"], r["listed"], r["damaged"], r["missing_undamaged"],
            r["changed_undamaged"], r["by_content"], r["stderr_lines"]))
    log("  damaged: files (deleted ones too) on bad sectors or with their entry in one; missing / changed:")
    log("  files of the run without faults not listed / listed with another size, apart from the damaged;")
    log("  content: files listed under a name of their own (found by their content)")
    log("")
    log("== image SRC OUT --map MAP, twice")
    log("%-22s %5s %6s %8s %6s %6s %6s %6s %9s %8s %8s" % (
        "case", "exit", "sec", "read MiB", "bad", "=set", "extra", "miss", "img=src", "2nd MiB", "re-read"))
    for r in results["image"]:
        log("%-22s %5s %6.1f %8s %6s %6s %6s %6s %9s %8.2f %8d" % (
            r["case"], r["rc1"], r["seconds1"], r["read_mib1"], r.get("map_bad"), r.get("map_equal"),
            r.get("map_extra", "-"), r.get("map_missing", "-"), r.get("image_outside_equal"),
            r["read_bytes2"] / 2**20, r["reread_bytes2"]))
    log("  bad: sectors the map does not list as finished; =set: they equal the injected ones;")
    log("  img=src: the image equals the card outside them; re-read: bytes the second run read")
    log("  again of what the first had finished")
    log("")
    log("== peers on the same shimmed card")
    for r in results["peers"]:
        log("  %-10s %-15s exit %-4s %6.1f s  clean exact %d/%d  touched %d%s" % (
            r["case"], r["tool"], r["rc"], r["seconds"], r["clean_exact"], r["clean"], r["touched"],
            "  (saved %d)" % r["touched_saved"] if "touched_saved" in r else "  (carved %d files)" % r["carved"]))
    log("")
    log("== stopped saves")
    for r in results["signals"]:
        log("  %s at %s: exit %s, %d whole under final names, not whole: %s, temporaries left: %s" % (
            r["signal"], r["caught_at"], r["exit"], r["final_whole"], r["final_not_whole"] or "none",
            r["temporaries_left"] or "none"))


if __name__ == "__main__":
    main()
