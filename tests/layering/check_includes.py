#!/usr/bin/env python3
"""Fails on an include in src/ that runs upward or sideways.

Each folder of src/ may include its own headers and those of the folders listed
for it below (the layering of the design note); an include of any other folder
of src/ is reported with its file and line. Usage: check_includes.py [SRC_DIR]
"""
import pathlib
import re
import sys

BELOW_FORMAT = {"common"}
MODEL = BELOW_FORMAT | {"settings", "filedet", "diskio", "fat", "exfat", "views", "jpeg"}
DISKFS = MODEL | {"diskfs"}
DEVICES = DISKFS | {"recovery", "save"}
FRONTEND = DEVICES | {"devices", "frontend/rtf"}
FRONT_ENDS = FRONTEND | {"frontend"}

ALLOWED = {
    "common": set(),
    "settings": {"common"},
    "filedet": {"common"},
    "diskio": {"common"},
    # The on-disk formats and the presentation vocabulary know nothing above common.
    "fat": {"common"},
    "exfat": {"common"},
    "views": {"common"},
    # The decode check wraps the system's JPEG library and nothing of ours.
    "jpeg": set(),
    "diskfs": MODEL,
    "recovery": DISKFS,
    "save": DISKFS,
    "devices": DEVICES,
    "frontend/rtf": set(),
    "frontend": FRONTEND,
    "cli": FRONT_ENDS,
    "ui": FRONT_ENDS,
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(relative, folders):
    """The longest listed folder that `relative` (a path below src/) lies in."""
    best = None
    for folder in folders:
        if relative == folder or relative.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2] / "src")
    top_folders = {p.name for p in src.iterdir() if p.is_dir()}
    unknown = sorted(top_folders - {f.split("/")[0] for f in ALLOWED})
    problems = [f"src/{name}/: a folder the layering does not place" for name in unknown]
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        own = folder_of(path.relative_to(src).as_posix(), ALLOWED)
        if own is None:
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = folder_of(match.group(1), ALLOWED)
            if target is None or target == own or target in ALLOWED[own]:
                continue
            problems.append(f"src/{path.relative_to(src)}:{number}: {own}/ includes {match.group(1)}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) against the layering", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
