#!/usr/bin/env bash
# The price of a crash-safe FAT driver, paid knowingly: bench_fat_safety built
# against the driver as it was before the safety work and as it is now, run
# one after the other on the same machine, and each case's time and disk
# writes compared (after / before: above 1 means the safe driver is slower).
# Then what the hosted disk image's syncs (at the file system's flushes) cost
# (on an image in $NORVIX_SYNC_DIR, default /var/tmp, which must be on a real
# disk).
# Usage: bench/fat_safety.sh [commit-before]   (default: the parent of the
# first commit of the safety work)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
first=$(git -C "$top" log --format=%H -1 --grep='^FAT cache: a failed write is undone')
base=${1:-$first^}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/before"
git -C "$top" archive "$base" CMakeLists.txt platform src bench | tar -x -C "$work/before"
cp "$top/bench/bench_fat_safety.cpp" "$work/before/bench/"
for side in before after; do
  src=$([ "$side" = before ] && echo "$work/before" || echo "$top")
  cmake -S "$src" -B "$work/build-$side" -DCMAKE_BUILD_TYPE=Release -DNORVIX_TESTS=OFF -DNORVIX_BENCH=ON >/dev/null
  make -C "$work/build-$side" -j4 bench_fat_safety >"$work/make-$side.log" 2>&1 || { tail -30 "$work/make-$side.log"; exit 1; }
done
echo "before: $(git -C "$top" log --format='%h %s' -1 "$base" | cut -c1-70)"
"$work/build-before/bench_fat_safety" >"$work/before.txt"
"$work/build-after/bench_fat_safety" >"$work/after.txt"
python3 - "$work/before.txt" "$work/after.txt" <<'PY'
import sys
def load(path):
    rows = {}
    for line in open(path):
        name, ms, writes, sectors = line.rstrip("\n").split("\t")
        rows[name] = (float(ms), writes, sectors)
    return rows
before, after = load(sys.argv[1]), load(sys.argv[2])
print(f"{'case':36} {'before ms':>10} {'after ms':>10} {'ratio':>7}   {'writes before/after':>20}  {'sectors before/after':>21}")
for name, (ms_a, w_a, s_a) in after.items():
    ms_b, w_b, s_b = before[name]
    print(f"{name:36} {ms_b:10.4f} {ms_a:10.4f} {ms_a / ms_b:6.2f}x   {w_b + ' / ' + w_a:>20}  {s_b + ' / ' + s_a:>21}")
clean = after["start 1 GB, 10,000 files, clean"][0]
unclean = after["start 1 GB, 10,000 files, unclean"][0]
print(f"\nstart-up check on 1 GB / 10,000 files: {unclean:.1f} ms, {unclean / clean:.2f}x a clean start")
PY
echo
"$work/build-after/bench_fat_safety" sync "${NORVIX_SYNC_DIR:-/var/tmp}"
