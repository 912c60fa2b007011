#!/usr/bin/env bash
# Installs the Debian packages NorvixOS needs to build (and, with "test", to
# run its whole test suite). Does nothing when everything is already there.
set -euo pipefail
build_pkgs=(cmake make g++ libgtest-dev)
test_pkgs=(clang libclang-rt-14-dev libbenchmark-dev python3 mtools dosfstools fdisk dnsmasq-base iproute2 iputils-ping busybox dnsutils tmux)
pkgs=("${build_pkgs[@]}")
if [ "${1:-}" = "test" ]; then pkgs+=("${test_pkgs[@]}"); fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi
