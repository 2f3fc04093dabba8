#!/usr/bin/env python3
# Fills the benchmark images: writes a tree of files into a staging folder a few
# folders at a time (content sliced from one random pool), copies each batch in
# with one mcopy call, then deletes a quarter of the files with mdel.
#
#   make-images.py fat32 IMAGE WORK FOLDERS FILES_PER_FOLDER DELETED_PER_FOLDER
#   make-images.py fat16 IMAGE WORK ENTRIES
import os
import random
import shutil
import subprocess
import sys

rng = random.Random(20261215)
POOL_SIZE = 64 << 20


def pool(work):
    path = os.path.join(work, "pool.bin")
    if not os.path.exists(path) or os.path.getsize(path) != POOL_SIZE:
        with open("/dev/urandom", "rb") as src, open(path, "wb") as dst:
            dst.write(src.read(POOL_SIZE))
    with open(path, "rb") as f:
        return f.read()


def file_size():
    # Mostly small files, some of a few hundred KiB, a few of a MiB or two:
    # about 120 KiB on average.
    r = rng.random()
    if r < 0.65:
        return rng.randint(1, 64 << 10)
    if r < 0.98:
        return rng.randint(64 << 10, 384 << 10)
    return rng.randint(384 << 10, 2 << 20)


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def fat32(image, work, folders, per_folder, deleted_per_folder):
    data = pool(work)
    stage = os.path.join(work, "stage")
    batch = 10
    sizes = {}
    for first in range(0, folders, batch):
        shutil.rmtree(stage, ignore_errors=True)
        os.makedirs(stage)
        for d in range(first, min(first + batch, folders)):
            folder = os.path.join(stage, "Folder %03d" % d)
            os.makedirs(folder)
            for i in range(per_folder):
                size = file_size()
                start = rng.randint(0, POOL_SIZE - size)
                ext = ("txt", "jpg", "doc", "bin", "dat")[i % 5]
                with open(os.path.join(folder, "file_%03d_%04d.%s" % (d, i, ext)), "wb") as f:
                    # A distinct header keeps any two files apart.
                    head = b"file %d %d\n" % (d, i)
                    f.write(head[:size] + data[start + len(head[:size]):start + size])
                sizes[(d, i)] = size
        names = sorted(os.listdir(stage))
        run("mcopy", "-s", "-Q", "-i", image, *[os.path.join(stage, n) for n in names], "::/")
    shutil.rmtree(stage, ignore_errors=True)
    # Delete every fourth file (spread over all folders, so chains interleave with live ones).
    for d in range(folders):
        step = max(1, per_folder // max(1, deleted_per_folder))
        indices = list(range(0, per_folder, step))[:deleted_per_folder]
        victims = ["::/Folder %03d/file_%03d_%04d.%s" % (d, d, i, ("txt", "jpg", "doc", "bin", "dat")[i % 5])
                   for i in indices]
        for i in indices:
            del sizes[(d, i)]
        if victims:
            run("mdel", "-i", image, *victims)
    print(sum(sizes.values()))  # bytes the live files hold


def fat16(image, work, entries):
    data = pool(work)
    stage = os.path.join(work, "stage16")
    shutil.rmtree(stage, ignore_errors=True)
    folder = os.path.join(stage, "BIGDIR")
    os.makedirs(folder)
    for i in range(entries):
        size = rng.randint(1, 2048)
        # 8.3 names: long names make mcopy search for a free short alias among
        # all the entries before it, which takes it tens of minutes here.
        with open(os.path.join(folder, "E%07d.TXT" % i), "wb") as f:
            f.write(data[i * 997:i * 997 + size])
    run("mcopy", "-s", "-Q", "-i", image, folder, "::/")
    shutil.rmtree(stage, ignore_errors=True)


if __name__ == "__main__":
    kind = sys.argv[1]
    if kind == "fat32":
        fat32(sys.argv[2], sys.argv[3], *map(int, sys.argv[4:7]))
    else:
        fat16(sys.argv[2], sys.argv[3], int(sys.argv[4]))
