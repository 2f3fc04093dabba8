#!/usr/bin/env python3
# A camera card for the window's thumbnail benchmark: COUNT photos encoded by
# cjpeg (a few pictures at many qualities, so every file differs) in
# DCIM/100PHOTO of a FAT32 volume made by mkfs.fat with 32 KiB clusters.
#
#   make-photos.py IMAGE WORK COUNT
import os
import shutil
import subprocess
import sys

WIDTH, HEIGHT = 1024, 768


def ppm(path, seed):
    # A gradient with rings: some detail, so the JPEGs are of a photo's size.
    rows = []
    cx, cy = WIDTH // 2 + seed * 37 % 200, HEIGHT // 3
    ring = [((i + seed * 13) % 64) * 4 for i in range(64)]
    for y in range(HEIGHT):
        g = y * 255 // HEIGHT
        dy = (y - cy) * (y - cy)
        row = bytearray(WIDTH * 3)
        for x in range(WIDTH):
            row[3 * x] = (x * 255 // WIDTH + seed * 40) & 0xFF
            row[3 * x + 1] = g
            row[3 * x + 2] = ring[((x - cx) * (x - cx) + dy) // 97 % 64]
        rows.append(bytes(row))
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT))
        f.write(b"".join(rows))


def main():
    image, work, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    stage = os.path.join(work, "photos")
    shutil.rmtree(stage, ignore_errors=True)
    folder = os.path.join(stage, "DCIM", "100PHOTO")
    os.makedirs(folder)
    bases = []
    for seed in range(4):
        path = os.path.join(work, "base%d.ppm" % seed)
        ppm(path, seed)
        bases.append(path)
    for i in range(count):
        quality = 60 + i // len(bases) % 36
        out = os.path.join(folder, "IMG_%04d.JPG" % (i + 1))
        subprocess.run(["cjpeg", "-quality", str(quality), "-outfile", out, bases[i % len(bases)]],
                       check=True)
    size = sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder))
    # A 4 GiB card (sparse): 32 KiB clusters need 2 GiB for a FAT32 volume.
    mib = max(4096, size * 3 // 2 // (1 << 20) + 64)
    if os.path.exists(image):
        os.remove(image)
    subprocess.run(["mkfs.fat", "-C", "-F", "32", "-s", "64", "-n", "PHOTOS", "-i", "20261231",
                    image, str(mib * 1024)], check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    subprocess.run(["mcopy", "-s", "-i", image, os.path.join(stage, "DCIM"), "::/"], check=True,
                   env=env)
    shutil.rmtree(stage)
    print(size)


if __name__ == "__main__":
    main()
