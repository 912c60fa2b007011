#!/usr/bin/env bash
# Builds NorvixOS and starts it in this terminal. Arguments go to norvix
# (default disk: norvix.img in the current folder, created blank if missing).
# Each step says what it does; its whole output is kept in build/logs/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tools/lib.sh"
bash "$top/tools/deps.sh"
build_norvix() {
  cmake -S "$top" -B "$top/build" -DNORVIX_TESTS=OFF && make -C "$top/build" -j"$(nproc)" norvix
}
step build "Building NorvixOS..." build_norvix
exec "$top/build/norvix" "$@"
