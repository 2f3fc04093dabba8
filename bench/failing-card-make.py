#!/usr/bin/env python3
# Makes the camera card of bench/failing-card.sh: a 512 MiB image formatted by
# mkfs.fat with its defaults (FAT32, 4 KiB clusters at this size), DCIM folders
# filled by mcopy one folder at a time as a camera writes them, real JPEG files
# (cjpeg over noise, so no two are alike and carvers can check them) of 200 KB
# to 4 MB, one video clip, and a few photos deleted with mdel afterwards.
#
#   failing-card-make.py WORK  -> WORK/card.img, WORK/card-formatted.img,
#                                 WORK/originals/, WORK/card.json
#
# card.json holds the layout as the peer tools give it (minfo for the volume,
# mshowfat for every file's and folder's clusters, the deleted photos' taken
# before mdel) plus the sector of every folder entry, which the benchmark needs
# to tell what a bad folder sector may cost. The deleted photos stay in
# WORK/originals beside the others.
import json
import os
import random
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

SEED = 20261231
FOLDERS = [("100PHOTO", 120), ("101PHOTO", 120), ("102PHOTO", 60)]
DELETED = ["100PHOTO/IMG_0007.JPG", "100PHOTO/IMG_0042.JPG", "101PHOTO/IMG_0133.JPG",
           "101PHOTO/IMG_0190.JPG", "102PHOTO/IMG_0255.JPG", "102PHOTO/IMG_0270.JPG"]
VIDEO = ("102PHOTO", "MVI_0301.MOV", 96 << 20)
CARD_KIB = 512 * 1024


def run(*args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, text=True, **kw).stdout


def photo(path, seed, size):
    # Noise at quality 85 takes about 0.75 bytes a pixel.
    r = random.Random(seed)
    pixels = int(size / 0.75)
    w = int((pixels * 4 / 3) ** 0.5) // 16 * 16
    h = max(16, pixels // w // 16 * 16)
    ppm = path + ".ppm"
    with open(ppm, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (w, h))
        f.write(r.randbytes(w * h * 3))
    run("cjpeg", "-quality", "85", "-outfile", path, ppm)
    os.unlink(ppm)


def layout(image, originals):
    info = run("minfo", "-i", image, "::")
    def field(name):
        for line in info.splitlines():
            if line.strip().startswith(name):
                return int(line.split(":", 1)[1].split()[0])
        raise KeyError(name)
    bpb = {
        "sector_size": field("sector size"),
        "sectors_per_cluster": field("cluster size"),
        "reserved": field("reserved (boot) sectors"),
        "fats": field("fats"),
        "total_sectors": field("big size"),
    }
    for line in info.splitlines():
        if line.startswith("Big fatlen="):
            bpb["fat_sectors"] = int(line.split("=")[1])
        if line.startswith("rootCluster="):
            bpb["root_cluster"] = int(line.split("=")[1])
    bpb["fat1_first"] = bpb["reserved"]
    bpb["data_first"] = bpb["reserved"] + bpb["fats"] * bpb["fat_sectors"]

    def clusters(paths):
        out = {}
        text = run("mshowfat", "-i", image, *["::/" + p for p in paths])
        for line in text.splitlines():
            name, _, runs = line.rpartition(" ")
            cl = []
            for part in runs.strip("<>").split("><"):
                if not part:
                    continue
                a, _, b = part.partition("-")
                cl.extend(range(int(a), int(b or a) + 1))
            out[name[3:]] = cl
        return out

    files = []
    for folder, _ in FOLDERS:
        names = sorted(os.listdir(os.path.join(originals, "DCIM", folder)))
        paths = ["DCIM/%s/%s" % (folder, n) for n in names]
        got = clusters(paths)
        for p in paths:
            files.append({"path": p, "size": os.path.getsize(os.path.join(originals, p)),
                          "clusters": got[p]})
    dirs = clusters(["DCIM"] + ["DCIM/" + f for f, _ in FOLDERS])
    dirs = dict(dirs, **{"": [bpb["root_cluster"]]})
    # The root's chain, and where each entry lies (read from the image itself).
    spc, ss = bpb["sectors_per_cluster"], bpb["sector_size"]
    with open(image, "rb") as img:
        def sector_of(cluster, offset):
            return bpb["data_first"] + (cluster - 2) * spc + offset // ss

        def fat(cluster):
            img.seek(bpb["fat1_first"] * ss + cluster * 4)
            return int.from_bytes(img.read(4), "little") & 0x0FFFFFFF

        chain, c = [], bpb["root_cluster"]
        while 2 <= c < 0x0FFFFFF8:
            chain.append(c)
            c = fat(c)
        dirs[""] = chain
        entry_sector = {}
        for d, cl in dirs.items():
            for ci, cluster in enumerate(cl):
                img.seek(sector_of(cluster, 0) * ss)
                data = img.read(spc * ss)
                for off in range(0, len(data), 32):
                    e = data[off:off + 32]
                    if e[0] == 0:
                        break
                    if e[0] == 0xE5 or e[11] == 0x0F or e[11] & 0x08:
                        continue
                    name = e[0:8].decode("latin-1").rstrip()
                    ext = e[8:11].decode("latin-1").rstrip()
                    if name in (".", ".."):
                        continue
                    full = (d + "/" if d else "") + name + ("." + ext if ext else "")
                    entry_sector[full] = sector_of(cluster, off)
    for f in files:
        f["entry_sector"] = entry_sector[f["path"]]
    return {"bpb": bpb, "files": files,
            "dirs": [{"path": d, "clusters": cl, "entries": sum(
                1 for p in entry_sector if p.rpartition("/")[0] == d)} for d, cl in dirs.items()]}


def main(work):
    image = os.path.join(work, "card.img")
    originals = os.path.join(work, "originals")
    shutil.rmtree(originals, ignore_errors=True)
    for p in (image, image + ".tmp"):
        if os.path.exists(p):
            os.unlink(p)
    rng = random.Random(SEED)
    jobs = []
    number = 1
    for folder, count in FOLDERS:
        os.makedirs(os.path.join(originals, "DCIM", folder))
        for _ in range(count):
            # Sizes a camera of a few megapixels leaves: mostly 1-3 MB.
            size = int(min(4_000_000, max(200_000, rng.lognormvariate(13.75, 0.55))))
            jobs.append((os.path.join(originals, "DCIM", folder, "IMG_%04d.JPG" % number),
                         SEED + number, size))
            number += 1
    with ThreadPoolExecutor(max_workers=6) as pool:
        list(pool.map(lambda j: photo(*j), jobs))
    folder, name, size = VIDEO
    with open(os.path.join(originals, "DCIM", folder, name), "wb") as f:
        r = random.Random(SEED - 1)
        f.write(b"\x00\x00\x00\x14ftypqt  \x00\x00\x00\x00qt  ")
        f.write(r.randbytes(size - 20))

    tmp = image + ".tmp"
    run("mkfs.fat", "-C", tmp, str(CARD_KIB))
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    run("mmd", "-i", tmp, "::DCIM", env=env)
    for folder, _ in FOLDERS:
        src = os.path.join(originals, "DCIM", folder)
        run("mmd", "-i", tmp, "::DCIM/" + folder, env=env)
        run("mcopy", "-Q", "-m", "-i", tmp, *sorted(os.path.join(src, n) for n in os.listdir(src)),
            "::DCIM/%s/" % folder, env=env)
    # The layout before the deletion: mdel frees the chains of the deleted
    # photos, but their data and entries stay where they were.
    card = layout(tmp, originals)
    run("mdel", "-i", tmp, *["::DCIM/" + p for p in DELETED], env=env)
    for f in card["files"]:
        f["deleted"] = f["path"][5:] in DELETED
    card["video"] = "DCIM/%s/%s" % (VIDEO[0], VIDEO[1])
    os.rename(tmp, image)
    # The same card formatted again, as a camera's menu does: the whole tree is
    # lost, and the lost data search examines every cluster.
    formatted = os.path.join(work, "card-formatted.img")
    shutil.copyfile(image, formatted + ".tmp")
    run("mkfs.fat", formatted + ".tmp")
    os.rename(formatted + ".tmp", formatted)
    with open(os.path.join(work, "card.json"), "w") as f:
        json.dump(card, f)
    used = sum(f["size"] for f in card["files"] if not f["deleted"])
    print("card: %d files (%d MB) in %d folders, %d deleted; FAT1 sectors %d-%d, data from %d" % (
        len(card["files"]) - len(DELETED), used // 1_000_000, len(FOLDERS), len(DELETED), card["bpb"]["fat1_first"],
        card["bpb"]["fat1_first"] + card["bpb"]["fat_sectors"] - 1, card["bpb"]["data_first"]))


if __name__ == "__main__":
    main(sys.argv[1])
