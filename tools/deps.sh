#!/usr/bin/env bash
# Installs the Debian packages NorvixOS needs to build (and, with "test", to
# run its whole test suite). Does nothing when everything is already there.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build_pkgs=(cmake make g++ libgtest-dev)
# The PC boot image: a 32-bit compiler and its libraries, GRUB's CD maker,
# QEMU to run it.
pc_pkgs=(g++-multilib grub-pc-bin grub-common xorriso mtools dosfstools fdisk qemu-system-x86)
test_pkgs=(clang libclang-rt-14-dev libbenchmark-dev libssl-dev python3 mtools dosfstools fdisk dnsmasq-base iproute2 iputils-ping busybox dnsutils tmux)
pkgs=("${build_pkgs[@]}")
what="build tools"
case "${1:-}" in
  test)
    pkgs+=("${pc_pkgs[@]}" "${test_pkgs[@]}" qemu-user)
    what="build and test tools" ;;
  pc)
    pkgs+=("${pc_pkgs[@]}")
    what="build tools and QEMU" ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  install_missing() {
    export DEBIAN_FRONTEND=noninteractive
    apt-get update && apt-get install -y "${missing[@]}"
  }
  step packages "Installing $what (${missing[*]}); this takes a few minutes on a fresh machine..." install_missing
fi
