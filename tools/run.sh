#!/usr/bin/env bash
# Builds NorvixOS and starts it in this terminal. Arguments go to norvix
# (default disk: norvix.img in the current folder, created blank if missing).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/deps.sh"
cmake -S "$top" -B "$top/build" -DNORVIX_TESTS=OFF >/dev/null
make -C "$top/build" -j"$(nproc)" norvix >/dev/null
exec "$top/build/norvix" "$@"
