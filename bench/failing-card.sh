#!/usr/bin/env bash
# A failing camera card: what tolvane-cli saves, finds and images when 1, 10 or
# 1,000 chosen sectors of a 512 MiB FAT32 card fail with EIO (in file data, in
# FAT 1, in the folders), beside The Sleuth Kit and PhotoRec on the same card.
#
#   bench/failing-card.sh [--cli PATH] [--shim PATH] [--work DIR] [--json FILE]
#                         [--no-peers] [--remake]
#
# The card is made once (mkfs.fat with its defaults, DCIM folders filled by
# mcopy, a few photos deleted with mdel) and kept in the work folder
# (bench/work/failing-card), so that two builds are measured on the same card.
# The faults come from the preloaded library of tests/shim
# (build/tests/libtolvane_failshim.so). Per case it measures:
#   - recover Root with the defaults and no terminal: byte-exact files, how the
#     files on bad sectors are reported (report status and ranges, the summary),
#     exit status, lines on stderr;
#   - the lost data search on the card formatted again: time beside the run
#     without faults, and whether it lists the same files apart from damaged ones;
#   - image SRC OUT --map MAP run twice under strace: the map's bad sectors
#     against the injected ones, the image against the card, and what the second
#     run reads again of what the first finished;
#   - tsk_recover and PhotoRec on the same shimmed card (file data cases);
# then SIGTERM and SIGKILL in the middle of saving a 96 MiB video. Needs no
# root; as root it also images the card through a loop device. A few minutes.
# Two runs' --json files side by side:
#   python3 bench/failing-card.py --compare BEFORE.json AFTER.json
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
cli=""
shim=""
work="$here/bench/work/failing-card"
json=""
remake=0
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cli) cli="$2"; shift 2 ;;
    --shim) shim="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --json) json="$2"; shift 2 ;;
    --no-peers) extra+=(--no-peers); shift ;;
    --remake) remake=1; shift ;;
    -h|--help) sed -n '2,26p' "$0"; exit 0 ;;
    *) echo "failing-card: unknown argument $1" >&2; exit 2 ;;
  esac
done
for candidate in "$here"/build*/src/cli/tolvane-cli; do
  [ -z "$cli" ] && [ -x "$candidate" ] && cli="$candidate"
done
for candidate in "$here"/build*/tests/libtolvane_failshim.so; do
  [ -z "$shim" ] && [ -f "$candidate" ] && shim="$candidate"
done
[ -x "$cli" ] || { echo "failing-card: no tolvane-cli found (use --cli PATH)" >&2; exit 2; }
[ -f "$shim" ] || { echo "failing-card: no libtolvane_failshim.so found (use --shim PATH)" >&2; exit 2; }
cli="$(realpath "$cli")"
shim="$(realpath "$shim")"

missing=()
for tool in mkfs.fat:dosfstools mcopy:mtools cjpeg:libjpeg-turbo-progs strace:strace \
  tsk_recover:sleuthkit photorec:testdisk; do
  command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing ${missing[*]}"
  "$here/scripts/setup" "${missing[@]}" >/dev/null
fi

mkdir -p "$work"
work="$(realpath "$work")"
export MTOOLS_SKIP_CHECK=1
export XDG_CONFIG_HOME="$work/config"
if [ "$remake" = 1 ] || [ ! -f "$work/card.json" ] || [ ! -f "$work/card-formatted.img" ]; then
  echo "== making the card in $work"
  rm -f "$work/card.json"
  python3 "$here/bench/failing-card-make.py" "$work"
fi
echo "== $cli"
"$cli" --version 2>/dev/null | head -n 1 || true
echo "== shim $shim"
args=(--cli "$cli" --shim "$shim" --work "$work")
[ -n "$json" ] && args+=(--json "$json")
python3 "$here/bench/failing-card.py" "${args[@]}" "${extra[@]}"
